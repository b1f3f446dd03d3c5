// The machine's device interfaces, as SetupAPI lists them: the kernel's list
// (platform/ntoskrnl/io/device_interfaces.h) with the enumeration faults the simulated buses give
// their devices. Windows' SetupAPI has the list from the Plug and Play manager, not from a
// documented system call, and no fault of the simulation has a Windows call; ntdll hands the
// kernel's list to user mode here, the one way in for it.
#pragma once

#include "platform/ntoskrnl/io/device_interfaces.h"

namespace platform {

using ntoskrnl::io::device_interfaces;
using ntoskrnl::io::DeviceInterface;

}  // namespace platform
