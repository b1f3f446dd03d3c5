/*
 * Formats a new NTFS by running the host's mkfs.ntfs on a temporary image sized to the volume,
 * then reads back each range the tool wrote as sector-aligned extents appended to *extents.
 */
#include "platform/ntoskrnl/fs/ntfs_layout.h"

#include <algorithm>

#include "platform/unix/host_image.h"

namespace ntoskrnl::fs {

bool lay_out_ntfs(const NtfsGeometry& geometry, std::vector<LayoutExtent>* extents,
                  std::string* error) {
    const uint64_t sector = geometry.bytes_per_sector;
    // A zero sector size would make the rounding below divide by zero.
    if (sector == 0) {
        *error = "sectors of 0 bytes";
        return false;
    }
    auto image = platform::host::TemporaryImage::create(geometry.sectors * sector, error);
    if (!image) return false;
    std::string output;
    const int status =
        platform::host::run_tool("mkfs.ntfs",
                                 {"-F", "-Q", "-f", "-q", "-s", std::to_string(sector), "-p",
                                  std::to_string(geometry.hidden_sectors), "-H",
                                  std::to_string(geometry.tracks_per_cylinder), "-S",
                                  std::to_string(geometry.sectors_per_track), image->path(),
                                  std::to_string(geometry.sectors)},
                                 &output);
    // A nonzero exit status fails the whole layout, and the tool's output goes into the message.
    if (status != 0) {
        *error = "mkfs.ntfs ended with " + std::to_string(status) + ": " + output;
        return false;
    }
    // Each range the tool wrote, rounded out to whole sectors within the volume.
    const uint64_t limit = image->size();
    for (const auto& range : image->data_ranges()) {
        // E.g. with 512-byte sectors, a range at 1000 of length 100 becomes offset 512 and end
        // (1100 + 511) / 512 * 512 = 1536, which is one 1024-byte extent; min keeps a rounded end
        // from passing the image's size.
        const uint64_t offset = range.offset / sector * sector;
        const uint64_t end =
            std::min(limit, (range.offset + range.length + sector - 1) / sector * sector);
        LayoutExtent extent{offset, std::vector<uint8_t>(static_cast<size_t>(end - offset))};
        if (!image->read(offset, extent.bytes.data(), extent.bytes.size())) {
            *error = "the temporary image " + image->path() + " cannot be read";
            return false;
        }
        extents->push_back(std::move(extent));
    }
    return true;
}

}  // namespace ntoskrnl::fs
