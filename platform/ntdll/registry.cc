// The Nt calls of the registry.
#include "platform/ntdll/registry.h"

#include "platform/core/trace.h"
#include "platform/ntdll/strings.h"
#include "platform/ntoskrnl/zw/registry.h"

using namespace ntoskrnl;

extern "C" NTSTATUS NTAPI NtOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                                    POBJECT_ATTRIBUTES ObjectAttributes) {
    // The root directory is traced as well, since a key's name can be relative to it.
    TRACE("ntdll", "NtOpenKey(%p, %#x, %p, \"%s\")", static_cast<void*>(KeyHandle), DesiredAccess,
          ObjectAttributes ? ObjectAttributes->RootDirectory : nullptr,
          platform::name_of(ObjectAttributes).c_str());
    // Both the handle's destination and the attributes are required; the name inside is the kernel
    // side's to resolve.
    if (!KeyHandle || !ObjectAttributes) return STATUS_ACCESS_VIOLATION;
    return zw::open_key(KeyHandle, DesiredAccess, ObjectAttributes);
}

extern "C" NTSTATUS NTAPI NtEnumerateKey(HANDLE KeyHandle, ULONG Index,
                                         KEY_INFORMATION_CLASS KeyInformationClass,
                                         PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
    TRACE("ntdll", "NtEnumerateKey(%p, %u, %d, %p, %u)", KeyHandle, Index,
          static_cast<int>(KeyInformationClass), KeyInformation, Length);
    // ResultLength is required; a size probe with a null record and zero Length passes.
    if (!ResultLength || (!KeyInformation && Length)) return STATUS_ACCESS_VIOLATION;
    return zw::enumerate_key(KeyHandle, Index, KeyInformationClass, KeyInformation, Length,
                             ResultLength);
}

extern "C" NTSTATUS NTAPI NtQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                                          KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                          PVOID KeyValueInformation, ULONG Length,
                                          PULONG ResultLength) {
    TRACE("ntdll", "NtQueryValueKey(%p, \"%s\", %d, %p, %u)", KeyHandle,
          platform::utf16_to_utf8(platform::view_of(ValueName)).c_str(),
          static_cast<int>(KeyValueInformationClass), KeyValueInformation, Length);
    // The value's name, its result length, and a record whenever Length is nonzero are all
    // required.
    if (!ValueName || !ResultLength || (!KeyValueInformation && Length))
        return STATUS_ACCESS_VIOLATION;
    // No mode is passed, as with every registry call here.
    return zw::query_value_key(KeyHandle, ValueName, KeyValueInformationClass, KeyValueInformation,
                               Length, ResultLength);
}
