// The layout of a new NTFS, which FORMAT.com writes onto a volume: the simulation's, laid out by
// the host's mkfs.ntfs on the kernel's side (platform/ntoskrnl/fs/ntfs_layout.h). Windows' format
// program has it from the file system's own library, with no system call between; ntdll hands
// the kernel's answer to user mode here, the one way in for it.
#pragma once

#include "platform/ntoskrnl/fs/ntfs_layout.h"

namespace platform {

using ntoskrnl::fs::lay_out_ntfs;
using ntoskrnl::fs::LayoutExtent;
using ntoskrnl::fs::NtfsGeometry;

}  // namespace platform
