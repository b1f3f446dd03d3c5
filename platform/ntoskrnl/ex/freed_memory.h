// The search of freed memory that a test control sets: whether a block still held given bytes (a
// key, say) when it was freed. The pool and the object manager pass each block they free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ntoskrnl {

// From now on each block passed to check_freed_memory is searched for each of needles; an empty
// list ends the search. Either way the earlier finds are forgotten.
void watch_freed_memory(std::vector<std::vector<uint8_t>> needles);
// The size bytes at block, about to be freed, found holding a needle are named "<kind> <name>".
void check_freed_memory(const void* block, size_t size, std::string_view kind,
                        std::string_view name);
// The names of the blocks found, in the order freed.
std::vector<std::string> freed_memory_holding();

}  // namespace ntoskrnl
