// Security descriptors, SIDs and ACLs in their self-relative binary form, for user mode: the
// run-time library that ntdll and the kernel share (platform/ntoskrnl/rtl/security_descriptor.h).
#pragma once

#include "platform/ntoskrnl/rtl/security_descriptor.h"

namespace platform::security {

using namespace ntoskrnl::security;

}  // namespace platform::security
