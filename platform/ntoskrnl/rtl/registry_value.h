// What the kernel makes of the registry's store (platform/ntoskrnl/cm/registry.h) when it hands
// keys and values over: absolute key names, and string data in UTF-16. RtlQueryRegistryValues
// and the registry services (platform/ntoskrnl/zw/registry.h) share them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ntoskrnl/cm/registry.h"

namespace ntoskrnl {

// REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ.
bool is_registry_string(uint32_t type);
// A value's data as the kernel hands it over: a string, kept as ANSI bytes, in UTF-16 with its
// terminator; any other type as kept.
std::vector<uint8_t> kernel_registry_data(const cm::RegistryValue& value);
// The key below HKEY_LOCAL_MACHINE that an absolute name ("\Registry\Machine\...", any case)
// names, as a path ("" for HKEY_LOCAL_MACHINE itself); nothing for a key outside it.
std::optional<std::string> machine_key_path(std::u16string_view name);

}  // namespace ntoskrnl
