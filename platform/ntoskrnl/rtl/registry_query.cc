// RtlQueryRegistryValues(Ex) over the registry's store (platform/ntoskrnl/cm/registry.h), values
// handed over as the kernel sees them (platform/ntoskrnl/rtl/registry_value.h).
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/trace.h"
#include "platform/ntoskrnl/cm/registry.h"
#include "platform/ntoskrnl/ex/pool.h"
#include "platform/ntoskrnl/ke/thread.h"
#include "platform/ntoskrnl/not_implemented.h"
#include "platform/ntoskrnl/rtl/registry_value.h"
#include "platform/ntoskrnl/rtl/text.h"

namespace ntoskrnl {
namespace {

// Only these flags are handled; an entry carrying any other bit reaches not_implemented before it
// is used, and the query's RTL_REGISTRY_OPTIONAL lives in RelativeTo, not in these entry flags.
constexpr ULONG kImplementedFlags = RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_TOPKEY |
                                    RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_NOEXPAND |
                                    RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_NOSTRING |
                                    RTL_QUERY_REGISTRY_TYPECHECK;

// The key path below HKEY_LOCAL_MACHINE that RelativeTo and Path name; nothing for a key outside
// it ("\Registry\User").
std::optional<std::string> key_path(ULONG relative_to, PCWSTR path) {
    // A null Path counts as empty text.
    std::u16string text = path ? path : u"";
    // RTL_REGISTRY_OPTIONAL is masked off so an optional query resolves to the same key; query
    // reads that bit itself to choose what a missing key returns.
    switch (relative_to & ~RTL_REGISTRY_OPTIONAL) {
        case RTL_REGISTRY_ABSOLUTE:
            // An absolute name outside \Registry\Machine yields nothing, which query treats like a
            // missing key.
            return machine_key_path(text);
        case RTL_REGISTRY_SERVICES:
            // Each relative base prefixes a fixed path below HKEY_LOCAL_MACHINE, so
            // RTL_REGISTRY_SERVICES with Path "Beep" gives
            // "SYSTEM\CurrentControlSet\Services\Beep".
            return "SYSTEM\\CurrentControlSet\\Services\\" + utf16_to_utf8(text);
        case RTL_REGISTRY_CONTROL:
            return "SYSTEM\\CurrentControlSet\\Control\\" + utf16_to_utf8(text);
        case RTL_REGISTRY_WINDOWS_NT:
            return "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\" + utf16_to_utf8(text);
        case RTL_REGISTRY_DEVICEMAP:
            return "HARDWARE\\DEVICEMAP\\" + utf16_to_utf8(text);
        default:
            not_implemented("RtlQueryRegistryValues relative to a user key or a key handle");
    }
}

struct Value {
    ULONG type;
    std::vector<BYTE> data;  // as the kernel sees it: strings in UTF-16 with the terminator
};

// Strings become UTF-16 with a terminator through kernel_registry_data; other types keep their
// stored bytes.
Value kernel_value(const cm::RegistryValue& value) {
    return {value.type, kernel_registry_data(value)};
}

// The default of an entry whose value is absent.
Value default_value(const RTL_QUERY_REGISTRY_TABLE& entry) {
    // The top byte is dropped because a RTL_QUERY_REGISTRY_TYPECHECK entry keeps its expected type
    // there (store_direct shifts it down), so only the low bits give the default's own type.
    const ULONG type = entry.DefaultType & 0x00FFFFFF;
    auto* data = static_cast<const BYTE*>(entry.DefaultData);
    ULONG length = entry.DefaultLength;
    // A string default with DefaultLength 0 is measured up to its terminator: u"ab" counts n = 2
    // and gives 6 bytes, terminator included.
    if (length == 0 && data && is_registry_string(type)) {
        auto* text = static_cast<const WCHAR*>(entry.DefaultData);
        size_t n = 0;
        while (text[n]) ++n;
        length = static_cast<ULONG>((n + 1) * sizeof(WCHAR));
    }
    // A null DefaultData gives empty data, which deliver passes to a routine as a null pointer
    // with length 0.
    return {type, data ? std::vector<BYTE>(data, data + length) : std::vector<BYTE>()};
}

// Stores a value where a RTL_QUERY_REGISTRY_DIRECT entry's EntryContext points.
NTSTATUS store_direct(const RTL_QUERY_REGISTRY_TABLE& entry, const Value& value) {
    // With TYPECHECK the expected type sits above RTL_QUERY_REGISTRY_TYPECHECK_SHIFT in
    // DefaultType; a mismatch fails before EntryContext is written.
    if (entry.Flags & RTL_QUERY_REGISTRY_TYPECHECK) {
        const ULONG expected = entry.DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
        if (expected != value.type) return STATUS_OBJECT_TYPE_MISMATCH;
    }
    const auto length = static_cast<ULONG>(value.data.size());
    if (is_registry_string(value.type)) {
        // A NOSTRING entry takes no string value, and EntryContext is then never treated as a
        // UNICODE_STRING.
        if (entry.Flags & RTL_QUERY_REGISTRY_NOSTRING) return STATUS_INVALID_PARAMETER;
        auto* string = static_cast<PUNICODE_STRING>(entry.EntryContext);
        // UNICODE_STRING lengths are USHORTs, so data above 0xFFFF bytes cannot be described.
        if (length > 0xFFFF) return STATUS_BUFFER_TOO_SMALL;
        // A null Buffer gets a paged-pool buffer of exactly the data's size, now held by the
        // caller's string; MaximumLength records that size.
        if (!string->Buffer) {
            string->Buffer = static_cast<PWSTR>(pool_allocate(PagedPool, length, kStringPoolTag));
            if (!string->Buffer) return STATUS_NO_MEMORY;
            string->MaximumLength = static_cast<USHORT>(length);
        } else if (length > string->MaximumLength) {
            // A caller's own buffer must hold the data with its terminator; if it cannot, it is
            // left untouched.
            return STATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(string->Buffer, value.data.data(), length);
        // Length leaves out the terminator: "ab" copies 6 bytes and sets Length to 4, and empty
        // data gives 0.
        string->Length = static_cast<USHORT>(length >= sizeof(WCHAR) ? length - sizeof(WCHAR) : 0);
        return STATUS_SUCCESS;
    }
    // Data of up to four bytes, such as a REG_DWORD, is copied straight into EntryContext; shorter
    // data leaves the remaining bytes as they were.
    if (length <= sizeof(ULONG)) {
        std::memcpy(entry.EntryContext, value.data.data(), length);
        return STATUS_SUCCESS;
    }
    // Longer data: the buffer starts with its size as a LONG; negative means "data only", else
    // the length and the type come first.
    auto* buffer = static_cast<BYTE*>(entry.EntryContext);
    LONG size;
    std::memcpy(&size, buffer, sizeof size);
    if (size < 0) {
        // A negative size's magnitude is the capacity for the data alone, so -16 takes up to 16
        // bytes.
        if (length > static_cast<ULONG>(-size)) return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(buffer, value.data.data(), length);
    } else {
        // A positive size counts the whole buffer including the two-ULONG header, so 20 takes up
        // to 12 bytes of data, laid out as length, type, data.
        if (length + 2 * sizeof(ULONG) > static_cast<ULONG>(size)) return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(buffer, &length, sizeof length);
        std::memcpy(buffer + sizeof(ULONG), &value.type, sizeof value.type);
        std::memcpy(buffer + 2 * sizeof(ULONG), value.data.data(), length);
    }
    return STATUS_SUCCESS;
}

// Direct entries are stored into EntryContext; any other calls QueryRoutine with the value's name,
// type, data (null when empty) and length, the query's Context and the entry's EntryContext, and
// the routine's status becomes the entry's.
NTSTATUS deliver(const RTL_QUERY_REGISTRY_TABLE& entry, PWSTR name, Value value, PVOID context) {
    if (entry.Flags & RTL_QUERY_REGISTRY_DIRECT) return store_direct(entry, value);
    // No expansion is done, so these two types reach a routine only from an entry with NOEXPAND.
    if ((value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ) &&
        !(entry.Flags & RTL_QUERY_REGISTRY_NOEXPAND))
        not_implemented("RtlQueryRegistryValues expanding REG_EXPAND_SZ or REG_MULTI_SZ");
    return entry.QueryRoutine(name, value.type, value.data.empty() ? nullptr : value.data.data(),
                              static_cast<ULONG>(value.data.size()), context, entry.EntryContext);
}

// Walks the table with one current key: it starts at the base key, a SUBKEY entry moves it and a
// TOPKEY entry moves it back; each other entry delivers one named value, its default, or every
// value of the key, and the first failing status ends the walk.
NTSTATUS query(ULONG relative_to, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table, PVOID context) {
    TRACE("ntoskrnl", "RtlQueryRegistryValues(%#x, \"%s\", %p)", relative_to,
          path ? utf16_to_utf8(path).c_str() : "", static_cast<void*>(table));
    require_passive_level("RtlQueryRegistryValues");
    const std::optional<std::string> base = key_path(relative_to, path);
    const bool optional = (relative_to & RTL_REGISTRY_OPTIONAL) != 0;
    std::optional<cm::RegistryKeyData> top;
    if (base) top = cm::registry_key(*base);
    // A base key that is absent or outside HKEY_LOCAL_MACHINE ends the query before any entry
    // runs: success with RTL_REGISTRY_OPTIONAL, else STATUS_OBJECT_NAME_NOT_FOUND.
    if (!top) return optional ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    cm::RegistryKeyData key = *top;
    for (PRTL_QUERY_REGISTRY_TABLE entry = table; entry->QueryRoutine || entry->Name; ++entry) {
        if (entry->Flags & ~kImplementedFlags)
            not_implemented("this RtlQueryRegistryValues flag (NOVALUE or DELETE)");
        if (entry->Flags & RTL_QUERY_REGISTRY_TOPKEY) key = *top;
        // Subkey names are joined to the base path, not to the current key: base "A" with SUBKEY
        // "B" then SUBKEY "C" reads "A\C". A missing subkey fails even an optional query.
        if (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
            if (entry->QueryRoutine) not_implemented("RtlQueryRegistryValues of a whole subkey");
            auto sub = cm::registry_key(*base + "\\" + utf16_to_utf8(entry->Name));
            if (!sub) return STATUS_OBJECT_NAME_NOT_FOUND;
            key = *sub;
            continue;
        }
        if (!(entry->Flags & RTL_QUERY_REGISTRY_DIRECT) && !entry->QueryRoutine)
            return STATUS_INVALID_PARAMETER;
        NTSTATUS status = STATUS_SUCCESS;
        // Without a Name the entry receives every value of the current key in the order key.values
        // holds them; a direct entry has only one destination and is refused.
        if (!entry->Name) {
            // Every value of the key goes to the routine.
            if (entry->Flags & RTL_QUERY_REGISTRY_DIRECT) return STATUS_INVALID_PARAMETER;
            for (const auto& value : key.values) {
                // The name lives in this local string, so the pointer a routine gets is valid only
                // during its call.
                std::u16string name = utf8_to_utf16(value.name);
                status = deliver(*entry, name.data(), kernel_value(value), context);
                if (!NT_SUCCESS(status)) return status;
            }
            continue;
        }
        // Names match case-insensitively by upcasing both sides, and the first match in key.values
        // wins.
        const std::u16string wanted = upcase(entry->Name);
        const cm::RegistryValue* found = nullptr;
        for (const auto& value : key.values) {
            if (upcase(utf8_to_utf16(value.name)) == wanted) {
                found = &value;
                break;
            }
        }
        if (found) {
            status = deliver(*entry, entry->Name, kernel_value(*found), context);
        } else if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) {
            // An absent REQUIRED value fails the whole query even when the entry has a default.
            return STATUS_OBJECT_NAME_NOT_FOUND;
        } else if ((entry->DefaultType & 0x00FFFFFF) != REG_NONE) {
            // A default whose type is not REG_NONE is delivered under the entry's name; with
            // REG_NONE the entry is skipped and status stays success.
            status = deliver(*entry, entry->Name, default_value(*entry), context);
        }
        if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
}

}  // namespace
}  // namespace ntoskrnl

// Environment is ignored, and both exports run the same query.
extern "C" NTSTATUS NTAPI RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path,
                                                 PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                                 PVOID Context, PVOID Environment) {
    (void)Environment;
    return ntoskrnl::query(RelativeTo, Path, QueryTable, Context);
}

// Exported by the kernel (found through MmGetSystemRoutineAddress): the same query.
extern "C" NTSTATUS NTAPI RtlQueryRegistryValuesEx(ULONG RelativeTo, PCWSTR Path,
                                                   PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                                   PVOID Context, PVOID Environment) {
    (void)Environment;
    return ntoskrnl::query(RelativeTo, Path, QueryTable, Context);
}
