// The test controls of mounted volumes (platform/testing/volume_controls.h).
#include "platform/testing/volume_controls.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/programs/drive.h"
#include "platform/unix/host_image.h"

namespace platform {
namespace {

// A 1 MiB buffer size. It keeps memory use bounded while whole volumes are copied piece by piece.
constexpr uint64_t kChunk = 1 << 20;

// The volume of an open drive, read into a new temporary image.
std::unique_ptr<host::TemporaryImage> read_volume(Drive& drive, std::string* error) {
    uint64_t length = 0;
    if (!drive.length(&length, error)) return nullptr;
    // The image is rounded down to whole sectors, so a trailing partial sector is never read. A
    // length of 2.5 sectors gives a 2-sector image.
    auto image = host::TemporaryImage::create(length / kDriveSectorSize * kDriveSectorSize, error);
    if (!image) return nullptr;
    std::vector<char> bytes(kChunk);
    // The last piece may be shorter than kChunk. Read errors come from the drive, which fills
    // error itself.
    for (uint64_t offset = 0; offset < image->size(); offset += kChunk) {
        const uint64_t piece = std::min(kChunk, image->size() - offset);
        if (!drive.read(offset, bytes.data(), piece, error)) return nullptr;
        if (!image->write(offset, bytes.data(), piece)) {
            *error = "the temporary image " + image->path() + " cannot be written";
            return nullptr;
        }
    }
    return image;
}

// The ranges of image (whole sectors) onto the drive at the same offsets.
bool write_ranges(Drive& drive, const host::TemporaryImage& image,
                  const std::vector<host::Range>& ranges, std::string* error) {
    // Each range is copied in pieces of at most kChunk, reading from the image and writing at the
    // same offset on the drive.
    std::vector<char> bytes(kChunk);
    for (const auto& range : ranges) {
        for (uint64_t done = 0; done < range.length; done += kChunk) {
            const uint64_t piece = std::min(kChunk, range.length - done);
            if (!image.read(range.offset + done, bytes.data(), piece)) {
                *error = "the temporary image " + image.path() + " cannot be read";
                return false;
            }
            if (!drive.write(range.offset + done, bytes.data(), piece, error)) return false;
        }
    }
    return true;
}

bool copy_image(const host::TemporaryImage& from, host::TemporaryImage& to, std::string* error) {
    // Copies from in 1 MiB pieces. to must be at least as large as from.
    std::vector<char> bytes(1 << 20);
    for (uint64_t offset = 0; offset < from.size(); offset += bytes.size()) {
        const auto length =
            static_cast<size_t>(std::min<uint64_t>(bytes.size(), from.size() - offset));
        if (!from.read(offset, bytes.data(), length) || !to.write(offset, bytes.data(), length)) {
            *error = "the volume's temporary image cannot be copied";
            return false;
        }
    }
    return true;
}

// The sectors in which two images of one size differ, as ranges.
bool changed_sectors(const host::TemporaryImage& before, const host::TemporaryImage& after,
                     std::vector<host::Range>* ranges, std::string* error) {
    // Compares the images piece by piece and, within each piece, sector by sector. Only
    // after.size() is read, so before must be no shorter.
    std::vector<char> old_bytes(kChunk), new_bytes(kChunk);
    for (uint64_t offset = 0; offset < after.size(); offset += kChunk) {
        const auto length = static_cast<size_t>(std::min<uint64_t>(kChunk, after.size() - offset));
        if (!before.read(offset, old_bytes.data(), length) ||
            !after.read(offset, new_bytes.data(), length)) {
            *error = "the temporary images cannot be read";
            return false;
        }
        for (size_t sector = 0; sector < length; sector += kDriveSectorSize) {
            const size_t size = std::min<size_t>(kDriveSectorSize, length - sector);
            if (std::equal(old_bytes.begin() + sector, old_bytes.begin() + sector + size,
                           new_bytes.begin() + sector))
                continue;
            const uint64_t at = offset + sector;
            // Ranges come out in ascending order, so a changed sector that directly follows the
            // last range extends it. If sectors 3, 4, 5 and 7 change, the result is two ranges:
            // three sectors from sector 3, and one sector at sector 7.
            if (!ranges->empty() && ranges->back().offset + ranges->back().length == at)
                ranges->back().length += size;
            else
                ranges->push_back({at, size});
        }
    }
    return true;
}

}  // namespace
}  // namespace platform

namespace sim::volume {

using namespace platform;

// Reads the whole volume of drive letter into a temporary image, then copies that file to
// host_path, replacing any file already there.
bool snapshot(char letter, const std::string& host_path, std::string* error) {
    Drive drive;
    if (!drive.open(letter, error)) return false;
    auto image = read_volume(drive, error);
    if (!image) return false;
    std::error_code failure;
    std::filesystem::copy_file(image->path(), host_path,
                               std::filesystem::copy_options::overwrite_existing, failure);
    // error is touched only when the copy fails.
    if (failure) *error = "copying to " + host_path + ": " + failure.message();
    return !failure;
}

// Writes host_source into the volume as volume_path. The volume is read into one image and
// duplicated into a second, ntfscp changes the second, and only the sectors that differ are
// written back to the drive, which stays open the whole time.
bool copy_in(char letter, const std::string& host_source, const std::string& volume_path,
             std::string* error) {
    Drive drive;
    if (!drive.open(letter, error)) return false;
    auto before = read_volume(drive, error);
    if (!before) return false;
    auto after = host::TemporaryImage::create(before->size(), error);
    if (!after || !copy_image(*before, *after, error)) return false;
    std::string output;
    const int status = host::run_tool("ntfscp", {after->path(), host_source, volume_path}, &output);
    // A nonzero exit from the tool fails the call with its output, before anything is written to
    // the drive.
    if (status != 0) {
        *error = "ntfscp ended with " + std::to_string(status) + ": " + output;
        return false;
    }
    std::vector<host::Range> changed;
    // The diff is taken only after ntfscp has finished. If the diff fails, nothing is written.
    return changed_sectors(*before, *after, &changed, error) &&
           write_ranges(drive, *after, changed, error);
}

}  // namespace sim::volume
