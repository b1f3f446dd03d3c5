// advapi32's registry calls, over ntdll's: HKEY_LOCAL_MACHINE is "\Registry\Machine", an open
// key's handle the kernel's, string data converted from UTF-16 for the ANSI calls.
#include "platform/ntdll/registry.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/core/trace.h"
#include "platform/ddk/rtl.h"
#include "platform/ntdll/object.h"
#include "platform/ntdll/strings.h"
#include "platform/win32.h"

using namespace platform;

namespace {

// Compares against the predefined value only; a handle opened to "\Registry\Machine" by other code
// does not count as HKEY_LOCAL_MACHINE here.
bool is_local_machine(HKEY key) {
    return key == HKEY_LOCAL_MACHINE;
}

// UTF-16 text of length bytes at text, narrowed.
std::string narrow(const void* text, ULONG length) {
    // The character count rounds down, so an odd byte length drops its last byte: 7 bytes give 3
    // characters, and 6 bytes are copied.
    std::u16string wide(length / sizeof(char16_t), u'\0');
    std::memcpy(wide.data(), text, wide.size() * sizeof(char16_t));
    return utf16_to_utf8(wide);
}

// Maps an NT status to the Win32 error that the LSTATUS calls return, so STATUS_SUCCESS becomes
// ERROR_SUCCESS.
LSTATUS error_of(NTSTATUS status) {
    return static_cast<LSTATUS>(RtlNtStatusToDosError(status));
}

// A handle to key for one call: HKEY_LOCAL_MACHINE opened, any other key as it is.
class KeyHandle {
  public:
    // A predefined HKEY_LOCAL_MACHINE is not a kernel handle, so it is opened afresh for each
    // call; any other key is borrowed as given and keeps a success status.
    explicit KeyHandle(HKEY key) {
        if (!is_local_machine(key)) {
            handle_ = key;
            return;
        }
        ObjectName machine(u"\\Registry\\Machine");
        status_ = NtOpenKey(&handle_, MAXIMUM_ALLOWED, machine.get());
        // Only a handle this object opened is closed by the destructor, so a caller's key survives
        // the call.
        opened_ = NT_SUCCESS(status_);
    }
    ~KeyHandle() {
        if (opened_) NtClose(handle_);
    }
    // Copying is refused so that the opened handle is closed exactly once.
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    NTSTATUS status() const { return status_; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_ = nullptr;
    NTSTATUS status_ = STATUS_SUCCESS;
    bool opened_ = false;
};

// A record of a query: fetch(buffer, length, &needed) asked again with the size it needs.
template <class Fetch>
NTSTATUS fetch_record(std::vector<uint8_t>* record, Fetch fetch) {
    ULONG needed = 0;
    // The first attempt uses 256 bytes, which is enough for most names and small values, so one
    // kernel call usually does.
    record->resize(256);
    NTSTATUS status = fetch(record->data(), static_cast<ULONG>(record->size()), &needed);
    // Both statuses are tested explicitly because a buffer overflow is a warning status, and
    // warnings fail NT_SUCCESS. The retry happens only once, so a record that grows between the
    // two calls returns the second call's status.
    if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) {
        record->resize(needed);
        status = fetch(record->data(), needed, &needed);
    }
    return status;
}

}  // namespace

extern "C" LSTATUS WINAPI RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result) {
    TRACE("advapi32", "RegOpenKeyA(%p, \"%s\", %p)", key, sub_key ? sub_key : "(null)",
          static_cast<void*>(result));
    if (!result) return ERROR_INVALID_PARAMETER;
    // A null subkey is treated as an empty one.
    const std::string sub = sub_key ? sub_key : "";
    // With no subkey, a predefined key opens as itself.
    if (is_local_machine(key) && sub.find_first_not_of('\\') == std::string::npos) {
        *result = key;
        // This also matches a subkey made only of backslashes, such as "\\", because
        // find_first_not_of then finds nothing.
        return ERROR_SUCCESS;
    }
    // Under HKEY_LOCAL_MACHINE the name becomes absolute, so "Software\X" opens
    // "\Registry\Machine\Software\X". Under any other key the name is relative, with that key as
    // the root directory.
    ObjectName name = is_local_machine(key)
                          ? ObjectName(u"\\Registry\\Machine\\" + utf8_to_utf16(sub))
                          : ObjectName(utf8_to_utf16(sub), key);
    HANDLE opened = nullptr;
    const NTSTATUS status = NtOpenKey(&opened, MAXIMUM_ALLOWED, name.get());
    // On failure *result is left untouched.
    if (!NT_SUCCESS(status)) return error_of(status);
    *result = opened;
    return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size,
                                        LPDWORD reserved, LPSTR class_name, LPDWORD class_size,
                                        PFILETIME last_write_time) {
    TRACE("advapi32", "RegEnumKeyExA(%p, %u, %p, %u, %p, %p, %p, %p)", key, index,
          static_cast<void*>(name), name_size ? *name_size : 0u, static_cast<void*>(reserved),
          static_cast<void*>(class_name), static_cast<void*>(class_size),
          static_cast<void*>(last_write_time));
    // A reserved pointer must be null. Class and time outputs are optional.
    if (!name || !name_size || reserved) return ERROR_INVALID_PARAMETER;
    KeyHandle handle(key);
    // This fails only when HKEY_LOCAL_MACHINE could not be opened. A borrowed key fails later, in
    // NtEnumerateKey.
    if (!NT_SUCCESS(handle.status())) return error_of(handle.status());
    std::vector<uint8_t> record;
    const NTSTATUS status = fetch_record(&record, [&](PVOID buffer, ULONG length, PULONG needed) {
        return NtEnumerateKey(handle.get(), index, KeyBasicInformation, buffer, length, needed);
    });
    if (!NT_SUCCESS(status)) return error_of(status);
    const auto* basic = reinterpret_cast<const KEY_BASIC_INFORMATION*>(record.data());
    // NameLength counts bytes of UTF-16 with no terminator; the narrowed copy gets its terminator
    // from c_str.
    const std::string subkey = narrow(basic->Name, basic->NameLength);
    // The check counts the terminator, and ERROR_MORE_DATA leaves *name_size as the caller gave
    // it. On success *name_size excludes the terminator.
    if (subkey.size() + 1 > *name_size) return ERROR_MORE_DATA;
    std::memcpy(name, subkey.c_str(), subkey.size() + 1);
    *name_size = static_cast<DWORD>(subkey.size());
    // No class or write time is taken from the record, so they are reported as an empty class and
    // a zero time.
    if (class_name && class_size && *class_size > 0) class_name[0] = '\0';
    if (class_size) *class_size = 0;
    if (last_write_time) *last_write_time = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved,
                                           LPDWORD type, LPBYTE data, LPDWORD data_size) {
    TRACE("advapi32", "RegQueryValueExA(%p, \"%s\", %p, %p, %p, %u)", key,
          value_name ? value_name : "(null)", static_cast<void*>(reserved),
          static_cast<void*>(type), static_cast<void*>(data), data_size ? *data_size : 0u);
    // Data without a size is refused, while a null data pointer is a size query.
    if (reserved || (data && !data_size)) return ERROR_INVALID_PARAMETER;
    KeyHandle handle(key);
    if (!NT_SUCCESS(handle.status())) return error_of(handle.status());
    // A null value name becomes the empty name.
    CountedString name(utf8_to_utf16(value_name ? value_name : ""));
    std::vector<uint8_t> record;
    const NTSTATUS status = fetch_record(&record, [&](PVOID buffer, ULONG length, PULONG needed) {
        return NtQueryValueKey(handle.get(), name.get(), KeyValuePartialInformation, buffer, length,
                               needed);
    });
    if (!NT_SUCCESS(status)) return error_of(status);
    const auto* partial = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(record.data());
    // Strings come in UTF-16; the ANSI call gives them back in the bytes they were written with.
    const bool text =
        partial->Type == REG_SZ || partial->Type == REG_EXPAND_SZ || partial->Type == REG_MULTI_SZ;
    // For text types the reported size is that of the narrowed bytes, so it can differ from the
    // stored UTF-16 length. Other types are copied byte for byte.
    const std::string bytes =
        text ? narrow(partial->Data, partial->DataLength)
             : std::string(reinterpret_cast<const char*>(partial->Data), partial->DataLength);
    const DWORD size = static_cast<DWORD>(bytes.size());
    if (type) *type = partial->Type;
    // A size query succeeds with the byte count the ANSI caller would need.
    if (!data) {
        if (data_size) *data_size = size;
        return ERROR_SUCCESS;
    }
    // A too-small buffer gets the needed size back along with ERROR_MORE_DATA, and nothing is
    // copied.
    if (*data_size < size) {
        *data_size = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), size);
    *data_size = size;
    return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegCloseKey(HKEY key) {
    TRACE("advapi32", "RegCloseKey(%p)", key);
    // HKEY_LOCAL_MACHINE is never a handle these calls hold open, since RegOpenKeyA returns it as
    // itself and KeyHandle closes its own, so closing it succeeds without a kernel call.
    if (is_local_machine(key)) return ERROR_SUCCESS;
    // Any other key is a kernel handle from NtOpenKey, and the close status is translated like
    // every other error here.
    return error_of(NtClose(key));
}
