// MS-DOS device names and drive letters: symbolic links in "\??" of the one namespace, so that
// "\\.\X:" and "X:\..." reach the device a letter is defined to, from user and kernel mode alike.
// Stacked definitions live in the link's target text, newest first, separated by NULs; a change
// of them replaces the link, as Windows' client-server runtime does.
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/trace.h"
#include "platform/kernel32/status.h"
#include "platform/ntdll/object.h"
#include "platform/ntdll/process.h"
#include "platform/ntdll/strings.h"
#include "platform/win32.h"

using namespace platform;

namespace {

constexpr DWORD kDefineFlags = DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION |
                               DDD_EXACT_MATCH_ON_REMOVE | DDD_NO_BROADCAST_SYSTEM;

// Definitions change one at a time, each reading and rewriting a link's list.
std::mutex& definitions_lock() {
    static std::mutex* instance = new std::mutex;
    return *instance;
}

std::u16string link_name(const char* device_name) {
    return u"\\??\\" + utf8_to_utf16(device_name);
}

// The whole target text of the link name.
NTSTATUS query_link(const std::u16string& name, std::u16string* text) {
    ObjectName object(name);
    HANDLE link = nullptr;
    NTSTATUS status = NtOpenSymbolicLinkObject(&link, SYMBOLIC_LINK_QUERY, object.get());
    if (!NT_SUCCESS(status)) return status;
    ULONG length = 0;
    UNICODE_STRING none{0, 0, nullptr};
    status = NtQuerySymbolicLinkObject(link, &none, &length);
    if (status == STATUS_BUFFER_TOO_SMALL) {
        text->assign(length / sizeof(char16_t), u'\0');
        UNICODE_STRING target{0, static_cast<USHORT>(length), text->data()};
        status = NtQuerySymbolicLinkObject(link, &target, &length);
    } else if (NT_SUCCESS(status)) {
        text->clear();
    }
    NtClose(link);
    return status;
}

// The link name goes (its name with its last handle, which is this one).
NTSTATUS delete_link(const std::u16string& name) {
    ObjectName object(name);
    HANDLE link = nullptr;
    NTSTATUS status = NtOpenSymbolicLinkObject(&link, DELETE, object.get());
    if (!NT_SUCCESS(status)) return status;
    status = NtMakeTemporaryObject(link);
    NtClose(link);
    return status;
}

NTSTATUS create_link(const std::u16string& name, std::u16string target) {
    ObjectName object(name, nullptr, nullptr, OBJ_PERMANENT);
    CountedString text(std::move(target));
    HANDLE link = nullptr;
    const NTSTATUS status =
        NtCreateSymbolicLinkObject(&link, SYMBOLIC_LINK_ALL_ACCESS, object.get(), text.get());
    if (NT_SUCCESS(status)) NtClose(link);
    return status;
}

// The link name with the target text targets, in place of the one it has (when it exists).
NTSTATUS replace_link(const std::u16string& name, const std::u16string& targets, bool exists) {
    if (exists) {
        if (NTSTATUS status = delete_link(name); !NT_SUCCESS(status)) return status;
    }
    return create_link(name, targets);
}

std::vector<std::u16string> split(const std::u16string& text) {
    std::vector<std::u16string> targets;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(u'\0', start);
        if (end == std::u16string::npos) end = text.size();
        targets.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return targets;
}

std::u16string join(const std::vector<std::u16string>& targets) {
    std::u16string text;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (i) text += u'\0';
        text += targets[i];
    }
    return text;
}

bool fail_error(DWORD error) {
    SetLastError(error);
    return false;
}

// The definition that a removal names: the newest one when no target is given, else the first
// that the target matches exactly or (without DDD_EXACT_MATCH_ON_REMOVE) begins.
size_t find_definition(const std::vector<std::u16string>& targets, const char* target, bool exact) {
    if (!target || !*target) return 0;
    const std::u16string wanted = upcase(utf8_to_utf16(target));
    for (size_t i = 0; i < targets.size(); ++i) {
        const std::u16string candidate = upcase(targets[i]);
        if (exact ? candidate == wanted : candidate.compare(0, wanted.size(), wanted) == 0)
            return i;
    }
    return targets.size();
}

// Appends text and its NUL to out, narrowed.
void append_entry(std::string* out, std::u16string_view text) {
    *out += utf16_to_utf8(text);
    *out += '\0';
}

// The names of the links in "\GLOBAL??".
NTSTATUS list_links(std::string* list) {
    ObjectName object(u"\\GLOBAL??");
    HANDLE directory = nullptr;
    NTSTATUS status = NtOpenDirectoryObject(&directory, DIRECTORY_QUERY, object.get());
    if (!NT_SUCCESS(status)) return status;
    std::vector<uint8_t> buffer(1024);
    ULONG context = 0, length = 0;
    for (;;) {
        status = NtQueryDirectoryObject(directory, buffer.data(), static_cast<ULONG>(buffer.size()),
                                        TRUE, FALSE, &context, &length);
        if (status == STATUS_BUFFER_TOO_SMALL) {
            buffer.resize(length);
            continue;
        }
        if (!NT_SUCCESS(status)) break;
        const auto* entry = reinterpret_cast<const OBJECT_DIRECTORY_INFORMATION*>(buffer.data());
        if (view_of(&entry->TypeName) == u"SymbolicLink") append_entry(list, view_of(&entry->Name));
    }
    NtClose(directory);
    return status == STATUS_NO_MORE_ENTRIES ? STATUS_SUCCESS : status;
}

}  // namespace

extern "C" BOOL WINAPI DefineDosDeviceA(DWORD flags, LPCSTR device_name, LPCSTR target_path) {
    TRACE("kernel32", "DefineDosDeviceA(%#x, \"%s\", \"%s\")", flags,
          device_name ? device_name : "(null)", target_path ? target_path : "(null)");
    if (flags & ~kDefineFlags) return fail_error(ERROR_INVALID_PARAMETER);
    if (!device_name || !*device_name) return fail_error(ERROR_INVALID_NAME);
    const bool remove = flags & DDD_REMOVE_DEFINITION;
    const bool has_target = target_path && *target_path;
    if (!remove && !has_target) return fail_error(ERROR_INVALID_PARAMETER);
    if (!(flags & DDD_RAW_TARGET_PATH) && has_target) {
        TRACE("kernel32", "targets given as Win32 paths are not provided");
        return fail_error(ERROR_CALL_NOT_IMPLEMENTED);
    }
    const std::u16string name = link_name(device_name);
    std::lock_guard guard(definitions_lock());
    std::u16string text;
    const bool defined = NT_SUCCESS(query_link(name, &text));
    if (!remove) {
        // The new definition goes in front of those the name has.
        std::u16string targets = utf8_to_utf16(target_path);
        if (defined) targets += u'\0' + text;
        return succeeded(replace_link(name, targets, defined));
    }
    if (!defined) return fail_error(ERROR_FILE_NOT_FOUND);
    std::vector<std::u16string> targets = split(text);
    const size_t index = find_definition(targets, target_path, flags & DDD_EXACT_MATCH_ON_REMOVE);
    if (index == targets.size()) return fail_error(ERROR_FILE_NOT_FOUND);
    targets.erase(targets.begin() + static_cast<ptrdiff_t>(index));
    return succeeded(targets.empty() ? delete_link(name) : replace_link(name, join(targets), true));
}

extern "C" DWORD WINAPI QueryDosDeviceA(LPCSTR device_name, LPSTR target_path, DWORD max_chars) {
    TRACE("kernel32", "QueryDosDeviceA(\"%s\", %p, %u)", device_name ? device_name : "(null)",
          static_cast<void*>(target_path), max_chars);
    std::string list;
    if (device_name) {
        std::u16string text;
        const NTSTATUS status = query_link(link_name(device_name), &text);
        if (!NT_SUCCESS(status)) {
            // A name that is no link is no MS-DOS device.
            if (status == STATUS_OBJECT_TYPE_MISMATCH)
                SetLastError(ERROR_FILE_NOT_FOUND);
            else
                fail(status);
            return 0;
        }
        for (const auto& target : split(text)) append_entry(&list, target);
    } else if (const NTSTATUS status = list_links(&list); !NT_SUCCESS(status)) {
        fail(status);
        return 0;
    }
    list += '\0';
    if (!target_path || list.size() > max_chars) {
        fail_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    list.copy(target_path, list.size());
    return static_cast<DWORD>(list.size());
}

extern "C" DWORD WINAPI GetLogicalDrives() {
    TRACE("kernel32", "GetLogicalDrives()");
    PROCESS_DEVICEMAP_INFORMATION map{};
    const NTSTATUS status = NtQueryInformationProcess(NtCurrentProcess(), ProcessDeviceMap,
                                                      &map.Query, sizeof map.Query, nullptr);
    if (!NT_SUCCESS(status)) {
        fail(status);
        return 0;
    }
    return map.Query.DriveMap;
}
