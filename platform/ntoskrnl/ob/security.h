// What a query of an object's security descriptor answers (ZwSetSecurityObject sets it).
#pragma once

#include "platform/ntoskrnl/rtl/security_descriptor.h"
#include "platform/wdm.h"

namespace ntoskrnl::ob {

// The parts of the object's descriptor that information names (OWNER_, GROUP_ and
// DACL_SECURITY_INFORMATION); empty parts for an object never given one.
security::Descriptor object_security(const void* body, SECURITY_INFORMATION information);

}  // namespace ntoskrnl::ob
