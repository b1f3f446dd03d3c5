// Counted strings and text for user mode: the run-time library that ntdll and the kernel share,
// as Windows' ntdll and ntoskrnl hold the same Rtl. Narrow ("ANSI") text is UTF-8 here, the bytes
// the host's names hold; NT names and counted strings are UTF-16.
#pragma once

#include <string>

#include "platform/ntoskrnl/rtl/text.h"

namespace platform {

using ntoskrnl::upcase;
using ntoskrnl::utf16_to_utf8;
using ntoskrnl::utf8_to_utf16;
using ntoskrnl::view_of;

// A UNICODE_STRING over text of its own.
class CountedString {
  public:
    explicit CountedString(std::u16string text);
    CountedString(const CountedString&) = delete;
    CountedString& operator=(const CountedString&) = delete;
    PUNICODE_STRING get() { return &string_; }

  private:
    std::u16string text_;
    UNICODE_STRING string_;
};

// OBJECT_ATTRIBUTES of an NT name ("\??\C:\x", "\GLOBAL??", a registry key's name), looked up
// without case, relative to root when it is given.
class ObjectName {
  public:
    explicit ObjectName(std::u16string name, HANDLE root = nullptr,
                        PVOID security_descriptor = nullptr, ULONG attributes = 0);
    ObjectName(const ObjectName&) = delete;
    ObjectName& operator=(const ObjectName&) = delete;
    POBJECT_ATTRIBUTES get() { return &attributes_; }

  private:
    CountedString name_;
    OBJECT_ATTRIBUTES attributes_;
};

// The name that object attributes give, for traces.
std::string name_of(const OBJECT_ATTRIBUTES* attributes);

}  // namespace platform
