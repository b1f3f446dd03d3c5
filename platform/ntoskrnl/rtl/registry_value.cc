/*
 * Converts stored registry data and names to the forms the kernel hands out. String types are
 * stored as bytes that utf8_to_utf16 turns into UTF-16, with a terminator appended when the text
 * lacks one; other types pass through unchanged. An absolute name is cut down to its path below
 * \Registry\Machine.
 */
#include "platform/ntoskrnl/rtl/registry_value.h"

#include <cstring>

#include "platform/ntoskrnl/rtl/text.h"

namespace ntoskrnl {

bool is_registry_string(uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::vector<uint8_t> kernel_registry_data(const cm::RegistryValue& value) {
    if (!is_registry_string(value.type)) return value.data;
    const std::u16string text =
        utf8_to_utf16({reinterpret_cast<const char*>(value.data.data()), value.data.size()});
    std::vector<uint8_t> data(text.size() * sizeof(WCHAR));
    std::memcpy(data.data(), text.data(), data.size());
    // ANSI text stored without its terminator gets one.
    if (text.empty() || text.back() != 0) data.insert(data.end(), {0, 0});
    return data;
}

std::optional<std::string> machine_key_path(std::u16string_view name) {
    constexpr std::u16string_view machine = u"\\REGISTRY\\MACHINE";
    // The prefix matches in any case and must end there or at a backslash, so "\Registry\MachineX"
    // lies outside.
    if (upcase(name.substr(0, machine.size())) != machine ||
        (name.size() > machine.size() && name[machine.size()] != u'\\'))
        return std::nullopt;
    return utf16_to_utf8(name.substr(machine.size()));
}

}  // namespace ntoskrnl
