/*
 * Opens registry keys as handles to snapshots of the cm store and answers subkey enumeration and
 * value queries from those snapshots. open_key resolves the name either relative to an open Key's
 * path or through machine_key_path, reads the key once with cm::registry_key and stores path and
 * data in a Key in the handle table. enumerate_key and query_value_key look the handle up with
 * key_of and read only that stored data, so changes made to the store after the open are not seen
 * through the handle. Both answer through write_record, which gives them the same short-buffer
 * rules.
 */
#include "platform/ntoskrnl/zw/registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/core/object.h"
#include "platform/ntoskrnl/cm/registry.h"
#include "platform/ntoskrnl/not_implemented.h"
#include "platform/ntoskrnl/rtl/registry_value.h"
#include "platform/ntoskrnl/rtl/text.h"

namespace ntoskrnl::zw {
namespace {

// An open key: its path and what it held when it was opened, which enumeration works on.
class Key : public platform::Object {
  public:
    // Both fields are const: the data is fixed at open and never refreshed.
    Key(cm::Path path, cm::RegistryKeyData data) : path(std::move(path)), data(std::move(data)) {}
    const cm::Path path;
    const cm::RegistryKeyData data;
};

// The open key behind handle; null with *status set.
std::shared_ptr<Key> key_of(HANDLE handle, NTSTATUS* status) {
    auto entry = platform::handle_lookup(handle);
    auto key = std::dynamic_pointer_cast<Key>(entry);
    // A handle with no entry is STATUS_INVALID_HANDLE; one naming some other object is
    // STATUS_OBJECT_TYPE_MISMATCH.
    if (!key) *status = entry ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_INVALID_HANDLE;
    return key;
}

// A record of fixed bytes followed by tail, written as far as it fits.
NTSTATUS write_record(const void* fixed, ULONG fixed_size, const void* tail, size_t tail_size,
                      PVOID buffer, ULONG length, PULONG result_length) {
    // For a subkey "Foo", KEY_BASIC_INFORMATION's fixed part (up to Name) is 16 bytes and the name
    // 6, so needed is 22. A Length of 22 or more succeeds, 16 to 21 gets the fixed part and
    // STATUS_BUFFER_OVERFLOW, and below 16 gets STATUS_BUFFER_TOO_SMALL.
    const size_t needed = fixed_size + tail_size;
    if (result_length) *result_length = static_cast<ULONG>(needed);
    if (length < fixed_size) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, fixed, fixed_size);
    // The fixed part is already copied here, so a caller with a short buffer can still read
    // NameLength or DataLength from it.
    if (length < needed) return STATUS_BUFFER_OVERFLOW;
    std::memcpy(static_cast<uint8_t*>(buffer) + fixed_size, tail, tail_size);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS open_key(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                  POBJECT_ATTRIBUTES ObjectAttributes) {
    (void)DesiredAccess;
    if (!KeyHandle || !ObjectAttributes || !ObjectAttributes->ObjectName)
        return STATUS_INVALID_PARAMETER;
    const std::u16string_view name = view_of(ObjectAttributes->ObjectName);
    cm::Path path;
    if (ObjectAttributes->RootDirectory) {
        NTSTATUS status;
        auto root = key_of(ObjectAttributes->RootDirectory, &status);
        if (!root) return status;
        path = root->path;
        // The relative name's parts are appended to the root key's path, so "A\B" under an open
        // "...\SOFTWARE" names "...\SOFTWARE\A\B".
        for (auto& part : cm::split_path(utf16_to_utf8(name).c_str()))
            path.push_back(std::move(part));
    } else if (const auto machine = machine_key_path(name)) {
        path = cm::split_path(machine->c_str());
    } else {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // The key's subkeys and values are read once here and kept in the Key; a missing key gives no
    // handle.
    auto data = cm::registry_key(path);
    if (!data) return STATUS_OBJECT_NAME_NOT_FOUND;
    *KeyHandle = platform::handle_insert(std::make_shared<Key>(std::move(path), std::move(*data)));
    return STATUS_SUCCESS;
}

NTSTATUS enumerate_key(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                       PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
    // Every class other than KeyBasicInformation goes to not_implemented.
    if (KeyInformationClass != KeyBasicInformation) not_implemented("NtEnumerateKey of this class");
    NTSTATUS status;
    auto key = key_of(KeyHandle, &status);
    if (!key) return status;
    // An Index past the last subkey, or any Index on a key with no subkeys, ends the enumeration.
    if (Index >= key->data.subkeys.size()) return STATUS_NO_MORE_ENTRIES;
    const std::u16string name = utf8_to_utf16(key->data.subkeys[Index]);
    KEY_BASIC_INFORMATION basic{};
    // The name's length in bytes, without a terminator, which is not written.
    basic.NameLength = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    return write_record(&basic, offsetof(KEY_BASIC_INFORMATION, Name), name.data(),
                        basic.NameLength, KeyInformation, Length, ResultLength);
}

NTSTATUS query_value_key(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
    if (KeyValueInformationClass != KeyValuePartialInformation)
        not_implemented("NtQueryValueKey of this class");
    NTSTATUS status;
    auto key = key_of(KeyHandle, &status);
    if (!key) return status;
    const std::string wanted = utf16_to_utf8(view_of(ValueName));
    const auto& values = key->data.values;
    // The first value whose name cm::same_name matches is taken.
    const auto found = std::find_if(values.begin(), values.end(), [&](const auto& value) {
        return cm::same_name(value.name, wanted);
    });
    if (found == values.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    // DataLength is the size of these converted bytes (strings in UTF-16), not of the value as the
    // store keeps it.
    const std::vector<uint8_t> data = kernel_registry_data(*found);
    KEY_VALUE_PARTIAL_INFORMATION partial{};
    partial.Type = found->type;
    partial.DataLength = static_cast<ULONG>(data.size());
    return write_record(&partial, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data), data.data(),
                        data.size(), KeyValueInformation, Length, ResultLength);
}

}  // namespace ntoskrnl::zw
