// The registry services behind ntdll's NtOpenKey, NtEnumerateKey and NtQueryValueKey: keys of
// the registry's store (platform/ntoskrnl/cm/registry.h) under "\Registry\Machine", each open key
// a handle of the process's table holding the key as it was when opened. Names compare without
// case; string data comes in UTF-16 (platform/ntoskrnl/rtl/registry_value.h).
#pragma once

#include "platform/wdm.h"

namespace ntoskrnl::zw {

// ObjectName is absolute ("\Registry\Machine\SOFTWARE\...") or, with RootDirectory an open key,
// relative to it. A key that is missing, or outside "\Registry\Machine", gives
// STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS open_key(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                  POBJECT_ATTRIBUTES ObjectAttributes);
// KeyBasicInformation of the subkey at Index; STATUS_NO_MORE_ENTRIES past the last. A buffer that
// holds the record's fixed part but not the name gets that part and STATUS_BUFFER_OVERFLOW; a
// smaller one STATUS_BUFFER_TOO_SMALL. *ResultLength: the whole record's size.
NTSTATUS enumerate_key(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                       PVOID KeyInformation, ULONG Length, PULONG ResultLength);
// KeyValuePartialInformation of the value ValueName (empty or null: the key's default value);
// STATUS_OBJECT_NAME_NOT_FOUND when it has none. Short buffers as for enumerate_key.
NTSTATUS query_value_key(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);

}  // namespace ntoskrnl::zw
