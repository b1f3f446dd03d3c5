// The layout of a new NTFS on a volume: what Windows' FORMAT.com gets from the file system's own
// format library, and the simulation from the host's mkfs.ntfs (package ntfs-3g), run on a sparse
// temporary image of the volume's size. Windows has no system call for it; user mode reaches it
// through ntdll (platform/ntdll/ntfs_layout.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ntoskrnl::fs {

// The volume's size and the geometry its disk reports, which the boot sector records.
struct NtfsGeometry {
    uint64_t sectors = 0;
    uint32_t bytes_per_sector = 0;
    uint32_t hidden_sectors = 0;
    uint32_t tracks_per_cylinder = 0;
    uint32_t sectors_per_track = 0;
};

// Bytes the new file system writes at offset: whole sectors.
struct LayoutExtent {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

// The extents of a new NTFS, in order of offset; false with *error saying what failed (mkfs.ntfs
// refusing a volume too small among them).
bool lay_out_ntfs(const NtfsGeometry& geometry, std::vector<LayoutExtent>* extents,
                  std::string* error);

}  // namespace ntoskrnl::fs
