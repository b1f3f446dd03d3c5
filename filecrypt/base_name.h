// The base name of a path, which the containers keep in their name field.
#pragma once

// Copies the text after the last '\' or '/' of path, with its NUL, to out; without a separator
// out is left untouched. out must hold strlen(path) + 1 characters.
void get_base_name(const char* path, char* out);
