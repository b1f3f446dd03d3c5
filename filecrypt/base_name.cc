/*
 * Scans path backward for the last separator and copies the tail after it.
 */
#include "filecrypt/base_name.h"

#include <cstring>

void get_base_name(const char* path, char* out) {
    for (size_t i = std::strlen(path); i > 0; --i) {
        if (path[i - 1] == '\\' || path[i - 1] == '/') {
            std::strcpy(out, path + i);
            return;
        }
    }
}
