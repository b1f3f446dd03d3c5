// Kernel mode's base types: status values, counted strings, lists, object attributes, I/O status
// blocks and access rights, with the sizes and layouts of 64-bit Windows. x64 has one calling
// convention, so the convention macros are empty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api/windef.h"
#include "platform/api/winnt.h"

// Every byte count of a kernel string is twice its character count, and this holds only because
// WCHAR is 2 bytes.
static_assert(sizeof(WCHAR) == 2, "kernel strings are UTF-16");

#define NTAPI
#define NTSYSAPI
#define NTKERNELAPI
#define FASTCALL
#define IN
#define OUT
#define OPTIONAL
// Evaluates and discards its argument, so a parameter that is not used raises no warning.
#define UNREFERENCED_PARAMETER(P) ((void)(P))

// A wide literal in the kernel's character type: u"..." here, L"..." with the driver kit.
#define WTEXT(s) u##s

// The top two bits give the severity: 0 for success, 1 for informational, 2 for warning, 3 for
// error.
typedef LONG NTSTATUS;
typedef NTSTATUS* PNTSTATUS;
typedef short CSHORT;
typedef char CCHAR;
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
typedef CCHAR KPROCESSOR_MODE;
typedef LONG KPRIORITY;
typedef ULONG DEVICE_TYPE;
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;
typedef BOOLEAN* PBOOLEAN;
typedef CHAR* PSTR;
typedef CHAR* PCH;
typedef const CHAR* PCSTR;
typedef const CHAR* PCSZ;
typedef WCHAR* PWSTR;
typedef WCHAR* PWCH;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* PCWCH;
typedef int64_t LONG64;
typedef uint64_t ULONG64;

// Success means the value is non-negative, so informational codes pass, while warnings fail along
// with errors, since a top bit of 1 makes a LONG negative (0x80000000 is one example).
#define NT_SUCCESS(Status) (static_cast<NTSTATUS>(Status) >= 0)
// Shifting by 30 isolates the severity bits, so each of these three macros tests exactly one
// severity.
#define NT_INFORMATION(Status) ((static_cast<ULONG>(Status) >> 30) == 1)
#define NT_WARNING(Status) ((static_cast<ULONG>(Status) >> 30) == 2)
#define NT_ERROR(Status) ((static_cast<ULONG>(Status) >> 30) == 3)

// Buffer is not required to hold a terminator, so code has to use Length and never scan for a
// null.
typedef struct _UNICODE_STRING {
    USHORT Length;         // bytes, without a terminator
    USHORT MaximumLength;  // bytes
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

// The same counted layout as UNICODE_STRING, but with 8-bit characters, so Length here counts
// characters and bytes alike.
typedef struct _STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
} STRING, *PSTRING, ANSI_STRING, *PANSI_STRING, OEM_STRING, *POEM_STRING;
typedef const STRING* PCANSI_STRING;

// Forms a circular, doubly linked list through a head entry, which points to itself when the list
// is empty.
typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY, *PRLIST_ENTRY;

// Steps back from a field's address to the structure that holds it. An entry at offset 16 inside a
// record at 0x1000 has address 0x1010, which yields 0x1000.
#define CONTAINING_RECORD(address, type, field) \
    (reinterpret_cast<type*>(reinterpret_cast<PCHAR>(address) - offsetof(type, field)))

inline VOID InitializeListHead(PLIST_ENTRY ListHead) {
    ListHead->Flink = ListHead->Blink = ListHead;
}
inline BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead) {
    return ListHead->Flink == ListHead;
}
// Unlinks Entry and returns true when the neighbours that are left are one and the same, which is
// the head of a list that is now empty. Entry's own links are left as they were.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry) {
    PLIST_ENTRY next = Entry->Flink;
    PLIST_ENTRY previous = Entry->Blink;
    previous->Flink = next;
    next->Blink = previous;
    return next == previous;
}
// On an empty list this returns the head itself, so callers test IsListEmpty first.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead) {
    PLIST_ENTRY entry = ListHead->Flink;
    RemoveEntryList(entry);
    return entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead) {
    PLIST_ENTRY entry = ListHead->Blink;
    RemoveEntryList(entry);
    return entry;
}
// The old last entry is read before any link changes. Then the new entry is linked between it and
// the head.
inline VOID InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
    PLIST_ENTRY last = ListHead->Blink;
    Entry->Flink = ListHead;
    Entry->Blink = last;
    last->Flink = Entry;
    ListHead->Blink = Entry;
}
// This mirrors InsertTailList on the head's forward side.
inline VOID InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
    PLIST_ENTRY first = ListHead->Flink;
    Entry->Flink = first;
    Entry->Blink = ListHead;
    first->Blink = Entry;
    ListHead->Flink = Entry;
}

// A non-null RootDirectory makes ObjectName relative to that handle, which is how RegOpenKeyA
// opens a subkey under a key other than HKEY_LOCAL_MACHINE.
typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

#define OBJ_INHERIT 0x00000002L
#define OBJ_PERMANENT 0x00000010L
#define OBJ_EXCLUSIVE 0x00000020L
#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_OPENIF 0x00000080L
#define OBJ_OPENLINK 0x00000100L
#define OBJ_KERNEL_HANDLE 0x00000200L
#define OBJ_FORCE_ACCESS_CHECK 0x00000400L

// SecurityQualityOfService is always cleared, and Length is set so the callee can check the
// structure's size.
#define InitializeObjectAttributes(p, n, a, r, s) \
    do {                                          \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);  \
        (p)->RootDirectory = (r);                 \
        (p)->Attributes = (a);                    \
        (p)->ObjectName = (n);                    \
        (p)->SecurityDescriptor = (s);            \
        (p)->SecurityQualityOfService = nullptr;  \
    } while (0)

// Information holds the byte count that reads and writes return, and the stream code reports this
// count to the host stream.
typedef struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

// Identifies a thread by the process and thread it belongs to.
typedef struct _CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

#define DIRECTORY_QUERY 0x0001
#define DIRECTORY_TRAVERSE 0x0002
#define DIRECTORY_CREATE_OBJECT 0x0004
#define DIRECTORY_CREATE_SUBDIRECTORY 0x0008
// The standard rights together with the four directory rights, 0x000F000F in all.
#define DIRECTORY_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0xF)

#define SYMBOLIC_LINK_QUERY 0x0001
#define SYMBOLIC_LINK_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0x1)

// The standard rights, SYNCHRONIZE, and all 16 object-specific bits.
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)
