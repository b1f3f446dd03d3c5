/*
 * Builds the counted strings and object attributes that user-mode code hands to the Nt calls, and
 * renders attribute names for traces.
 */
#include "platform/ntdll/strings.h"

#include <utility>

namespace platform {

// text_ is declared before string_, so string_ is built over the moved text that this object
// holds.
CountedString::CountedString(std::u16string text)
    : text_(std::move(text)), string_(ntoskrnl::counted(text_)) {}

ObjectName::ObjectName(std::u16string name, HANDLE root, PVOID security_descriptor,
                       ULONG attributes)
    : name_(std::move(name)) {
    // OBJ_CASE_INSENSITIVE is always set; the caller's attributes can only add flags.
    InitializeObjectAttributes(&attributes_, name_.get(), OBJ_CASE_INSENSITIVE | attributes, root,
                               security_descriptor);
}

std::string name_of(const OBJECT_ATTRIBUTES* attributes) {
    return attributes ? utf16_to_utf8(view_of(attributes->ObjectName)) : "(null)";
}

}  // namespace platform
