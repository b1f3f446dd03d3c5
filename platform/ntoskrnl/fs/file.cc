/*
 * Maps NT file opens, deletion and renaming onto host files; a name counts only when it resolves
 * to a host path. The disposition, the read-only permission and the share modes recorded on the
 * host descriptor then decide whether an open, delete or rename proceeds. nt_open_file is the only
 * maker of File objects, each of which owns one descriptor that its destructor closes. A File
 * holds its access mask, position and range locks. Reads and writes take io_lock_, check
 * unbuffered alignment and the range locks, then transfer through unix_file within any drive
 * quota.
 */
#include "platform/ntoskrnl/fs/file.h"

#include <optional>

#include "platform/core/trace.h"
#include "platform/ddk/ntstatus.h"
#include "platform/ntoskrnl/fs/disk_limits.h"
#include "platform/ntoskrnl/fs/share_access.h"
#include "platform/ntoskrnl/ob/namespace.h"
#include "platform/ntoskrnl/rtl/text.h"
#include "platform/unix/unix_name.h"
#include "platform/win32.h"

namespace ntoskrnl::fs {
namespace {

using platform::UnixName;

// The share mode of the DELETE open that deleting and renaming make, so that only the share modes
// of other opens can refuse it.
constexpr uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes kept with a file; FILE_ATTRIBUTE_NORMAL stands for "none of them".
constexpr uint32_t kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;

// The kept attributes of a file: a file that never had any is archive only, as a new file is.
NTSTATUS kept_attributes(int fd, uint32_t* kept) {
    const NTSTATUS status = unix_file::get_attributes(fd, kept);
    if (status == STATUS_SUCCESS && *kept == 0) *kept = FILE_ATTRIBUTE_ARCHIVE;
    return status;
}

NTSTATUS keep_attributes(int fd, uint32_t kept) {
    // Having nothing to keep is stored as FILE_ATTRIBUTE_NORMAL rather than 0, so a file whose
    // attributes were all cleared does not later read back as the archive default that
    // kept_attributes gives to 0.
    return unix_file::set_attributes(fd, kept ? kept : FILE_ATTRIBUTE_NORMAL);
}

// The dispositions that empty an existing file.
bool overwrites(uint32_t disposition) {
    return disposition == kFileSupersede || disposition == kFileOverwrite ||
           disposition == kFileOverwriteIf;
}

// FILE_OPEN and FILE_OVERWRITE need the file to exist already; every other disposition may create
// it.
bool may_create(uint32_t disposition) {
    return disposition != kFileOpen && disposition != kFileOverwrite;
}

// A descriptor of a file that is only looked at, for the share checks of deleting and renaming;
// with gated, the gate is held meanwhile (one at a time in a thread). A folder has no opens to
// check.
class CheckedFile {
  public:
    // Any failure to open leaves fd_ at -1. allows() then grants everything and open_elsewhere()
    // is false.
    CheckedFile(const std::string& path, bool gated) {
        if (unix_file::open(path, {}, &fd_) != STATUS_SUCCESS) fd_ = -1;
        // The gate is taken only on a descriptor that opened, and it stays held until destruction.
        if (fd_ >= 0 && gated) gate_.emplace(fd_);
    }
    ~CheckedFile() {
        // The gate is released before the descriptor it was made on is closed.
        gate_.reset();
        if (fd_ >= 0) unix_file::close(fd_);
    }
    bool allows(uint32_t access, uint32_t share) const {
        return fd_ < 0 || share_access_allows(fd_, access, share);
    }
    bool open_elsewhere() const { return fd_ >= 0 && share_access_open_elsewhere(fd_); }

  private:
    int fd_ = -1;
    std::optional<ShareGate> gate_;
};

// A folder opens only when the request allows folders, asks for no content rights, and neither
// creates nor overwrites. FILE_OPEN_IF with FILE_READ_ATTRIBUTES opens one; FILE_OPEN with
// FILE_READ_DATA gives STATUS_FILE_IS_A_DIRECTORY.
NTSTATUS open_folder(const UnixName& name, const FileOpenRequest& request, int* fd) {
    constexpr uint32_t kContentAccess =
        FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE;
    if (!request.folder || (request.access & kContentAccess) ||
        (request.disposition != kFileOpen && request.disposition != kFileOpenIf))
        return STATUS_FILE_IS_A_DIRECTORY;
    return unix_file::open_folder(name.path, fd);
}

// The folder part of a host path: "/a/b" gives "/a", while "/a" and "a" both give "/".
std::string parent_folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool nt_name_is_file(const std::string& nt_path) {
    char drive;
    if (!platform::nt_name_is_host_path(nt_path, &drive)) return false;
    std::u16string target;
    // A host path with no drive letter, or with a letter that defines no DOS device, names a file.
    // Both sides of the volume comparison are upcased, so it ignores case.
    if (!drive || !ob::drive_letter_defined(drive, &target)) return true;
    // C: names its own volume, whose files are the host's.
    return (drive == 'C' || drive == 'c') && upcase(target) == upcase(kSystemVolume);
}

NTSTATUS nt_name_to_host(const std::string& nt_path, platform::UnixName* out) {
    if (!nt_name_is_file(nt_path)) return STATUS_OBJECT_PATH_NOT_FOUND;
    return platform::nt_name_to_unix(nt_path, out);
}

// Each generic bit adds the file rights it stands for and is then cleared, and MAXIMUM_ALLOWED is
// granted as FILE_ALL_ACCESS. GENERIC_READ | DELETE becomes FILE_GENERIC_READ | DELETE.
uint32_t map_generic_file_access(uint32_t access) {
    if (access & GENERIC_READ) access |= FILE_GENERIC_READ;
    if (access & GENERIC_WRITE) access |= FILE_GENERIC_WRITE;
    if (access & GENERIC_EXECUTE) access |= FILE_GENERIC_EXECUTE;
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= FILE_ALL_ACCESS;
    return access &
           ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
}

// The quota flags are looked up once, here. A host file, with drive 0, is never limited, and
// locks_ works on the same descriptor as the File.
File::File(int fd, const FileOpenRequest& request, char drive)
    : fd_(fd),
      access_(request.access),
      no_buffering_(request.no_buffering),
      drive_(drive),
      write_limited_(drive && drive_has_write_limit(drive)),
      read_limited_(drive && drive_has_read_limit(drive)),
      locks_(fd) {}

File::~File() {
    unix_file::close(fd_);  // the host drops the handle's range locks and share access with it
}

// Only a handle opened without buffering is checked; its length and offset must be whole sectors.
// 4096 bytes at offset 1024 pass, 4096 at 1000 fail, and with kAlignmentRequirement 0 any buffer
// address passes.
NTSTATUS File::check_alignment(const void* buffer, uint32_t length, uint64_t offset) const {
    if (!no_buffering_) return STATUS_SUCCESS;
    const bool aligned = length % kSectorSize == 0 && offset % kSectorSize == 0 &&
                         (reinterpret_cast<uintptr_t>(buffer) & kAlignmentRequirement) == 0;
    return aligned ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS File::read(void* buffer, uint32_t length, const uint64_t* offset, uint32_t* done) {
    *done = 0;
    // Access is checked before io_lock_ is taken, so a refused call never waits on another
    // transfer.
    if (!(access_ & FILE_READ_DATA)) return STATUS_ACCESS_DENIED;
    std::lock_guard guard(io_lock_);
    // A read at an explicit offset still moves the position to just past the bytes read.
    const uint64_t at = offset ? *offset : position_;
    if (NTSTATUS status = check_alignment(buffer, length, at); status != STATUS_SUCCESS)
        return status;
    if (NTSTATUS status = locks_.check_transfer(at, length, false); status != STATUS_SUCCESS)
        return status;
    size_t got = 0;
    if (NTSTATUS status = unix_file::read_at(fd_, buffer, length, at, &got);
        status != STATUS_SUCCESS)
        return status;
    // The drive's quota may grant fewer bytes than were read, which shortens *done, and a grant of
    // none is a device error. Bytes past the grant are already in the buffer but go uncounted.
    if (read_limited_ && got > 0) {
        const uint64_t granted = drive_take_read(drive_, got);
        if (granted == 0) return STATUS_IO_DEVICE_ERROR;
        got = static_cast<size_t>(granted);
    }
    // Zero bytes for a nonzero length means at or past the end; a zero-length request succeeds
    // with 0.
    if (got == 0 && length > 0) return STATUS_END_OF_FILE;
    position_ = at + got;
    *done = static_cast<uint32_t>(got);
    return STATUS_SUCCESS;
}

NTSTATUS File::write(const void* buffer, uint32_t length, const uint64_t* offset, uint32_t* done) {
    *done = 0;
    if (!(access_ & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return STATUS_ACCESS_DENIED;
    std::lock_guard guard(io_lock_);
    uint64_t at = offset ? *offset : position_;
    // A write at kWriteAtEnd, or on a handle with append but no write access, goes at the file's
    // current size whatever offset was passed. Such appends skip the alignment check.
    if (at == kWriteAtEnd || !(access_ & FILE_WRITE_DATA)) {
        unix_file::Status status;
        if (NTSTATUS result = unix_file::status(fd_, &status); result != STATUS_SUCCESS)
            return result;
        at = status.size;
    } else if (NTSTATUS status = check_alignment(buffer, length, at); status != STATUS_SUCCESS) {
        return status;
    }
    if (NTSTATUS status = locks_.check_transfer(at, length, true); status != STATUS_SUCCESS)
        return status;
    // Only the bytes the quota grants are written. For example, length 100 with 60 granted writes
    // 60, sets *done to 60 and returns STATUS_DISK_FULL.
    const uint64_t granted = write_limited_ ? drive_take_written(drive_, length) : length;
    size_t put = 0;
    const NTSTATUS status =
        unix_file::write_at(fd_, buffer, static_cast<size_t>(granted), at, &put);
    // The position and *done reflect the bytes actually written, even when the host write then
    // fails.
    position_ = at + put;
    *done = static_cast<uint32_t>(put);
    if (status != STATUS_SUCCESS) return status;
    return granted < length ? STATUS_DISK_FULL : STATUS_SUCCESS;
}

uint64_t File::position() {
    std::lock_guard guard(io_lock_);
    return position_;
}

void File::set_position(uint64_t position) {
    std::lock_guard guard(io_lock_);
    position_ = position;
}

NTSTATUS File::query(unix_file::Status* out) {
    return unix_file::status(fd_, out);
}

// io_lock_ keeps the truncation from running in the middle of a read or write on this handle.
NTSTATUS File::set_size(uint64_t size) {
    if (!(access_ & FILE_WRITE_DATA)) return STATUS_ACCESS_DENIED;
    std::lock_guard guard(io_lock_);
    return unix_file::truncate(fd_, size);
}

// The stored NORMAL marker is removed before READONLY, taken from the host permissions, is added.
// When nothing is left, NORMAL is reported.
NTSTATUS File::attributes(uint32_t* out) {
    unix_file::Status status;
    uint32_t kept = 0;
    NTSTATUS result = unix_file::status(fd_, &status);
    if (result == STATUS_SUCCESS) result = kept_attributes(fd_, &kept);
    if (result != STATUS_SUCCESS) return result;
    kept &= ~FILE_ATTRIBUTE_NORMAL;
    if (status.read_only) kept |= FILE_ATTRIBUTE_READONLY;
    *out = kept ? kept : FILE_ATTRIBUTE_NORMAL;
    return STATUS_SUCCESS;
}

NTSTATUS File::set_attributes(uint32_t attributes) {
    if (!(access_ & FILE_WRITE_ATTRIBUTES)) return STATUS_ACCESS_DENIED;
    // 0 means "no change", so nothing is stored.
    if (attributes == 0) return STATUS_SUCCESS;
    std::lock_guard guard(io_lock_);
    uint32_t kept = 0;
    if (NTSTATUS result = kept_attributes(fd_, &kept); result != STATUS_SUCCESS) return result;
    // Only the hidden, system, archive and temporary bits come from the caller, and sparseness
    // carries over from what was kept. READONLY and any other bits passed are not stored.
    return keep_attributes(fd_,
                           (attributes & kKeptAttributes) | (kept & FILE_ATTRIBUTE_SPARSE_FILE));
}

NTSTATUS File::set_sparse() {
    if (!(access_ & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES))) return STATUS_ACCESS_DENIED;
    std::lock_guard guard(io_lock_);
    uint32_t kept = 0;
    if (NTSTATUS result = kept_attributes(fd_, &kept); result != STATUS_SUCCESS) return result;
    // Sparseness is added to whatever was kept, with the NORMAL marker dropped so it does not stay
    // alongside a real attribute.
    return keep_attributes(fd_, (kept & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_SPARSE_FILE);
}

NTSTATUS File::flush() {
    if (!(access_ & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return STATUS_ACCESS_DENIED;
    return unix_file::sync(fd_);
}

NTSTATUS File::lock(uint64_t offset, uint64_t length, bool exclusive, bool wait) {
    // Either read or write data access lets a handle lock. io_lock_ also orders lock changes
    // against the lock checks of transfers.
    if (!(access_ & (FILE_READ_DATA | FILE_WRITE_DATA))) return STATUS_ACCESS_DENIED;
    std::lock_guard guard(io_lock_);
    return locks_.lock(offset, length, exclusive, wait);
}

NTSTATUS File::unlock(uint64_t offset, uint64_t length) {
    if (!(access_ & (FILE_READ_DATA | FILE_WRITE_DATA))) return STATUS_ACCESS_DENIED;
    std::lock_guard guard(io_lock_);
    return locks_.unlock(offset, length);
}

NTSTATUS nt_open_file(const std::string& nt_path, const FileOpenRequest& request,
                      std::shared_ptr<File>* file, uint32_t* information) {
    TRACE("ntoskrnl", "open_file(\"%s\", %#x, %#x, %u)", nt_path.c_str(), request.access,
          request.share, request.disposition);
    // Dispositions past FILE_OVERWRITE_IF are refused before the name is even looked up.
    if (request.disposition > kFileOverwriteIf) return STATUS_INVALID_PARAMETER;
    UnixName name;
    if (NTSTATUS status = nt_name_to_host(nt_path, &name); status != STATUS_SUCCESS) return status;
    // A name that is taken, by a folder too, is a collision before anything else.
    if (name.exists && request.disposition == kFileCreate) return STATUS_OBJECT_NAME_COLLISION;
    // An existing folder takes its own path and is never truncated or share-checked.
    if (name.exists && name.directory) {
        int fd = -1;
        if (NTSTATUS status = open_folder(name, request, &fd); status != STATUS_SUCCESS)
            return status;
        file->reset(new File(fd, request, name.drive));
        *information = kFileOpened;
        return STATUS_SUCCESS;
    }
    // A trailing separator on anything other than an existing folder makes the name invalid.
    if (name.trailing_separator) return STATUS_OBJECT_NAME_INVALID;
    // Overwriting dispositions count as writes even without data access, so the read-only check
    // below refuses them too.
    const bool writes = (request.access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0 ||
                        overwrites(request.disposition);
    int fd = -1;
    bool created = false;
    // A file made or removed by someone else between the look-up and the open: try once more.
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        if (name.exists && request.disposition == kFileCreate) return STATUS_OBJECT_NAME_COLLISION;
        if (!name.exists && !may_create(request.disposition)) return STATUS_OBJECT_NAME_NOT_FOUND;
        // The first option asks for creation when the look-up found no file. A collision or
        // not-found from the host flips exists, and the second pass judges the disposition again.
        // FILE_OPEN_IF on a missing name that appears first gets a collision, then opens the file
        // that now exists.
        const NTSTATUS status = unix_file::open(
            name.path, {!name.exists, writes, request.write_through, request.permissions}, &fd);
        if (status == STATUS_SUCCESS) {
            created = !name.exists;
        } else if (status == STATUS_OBJECT_NAME_COLLISION ||
                   status == STATUS_OBJECT_NAME_NOT_FOUND) {
            name.exists = !name.exists;
        } else {
            return status;
        }
    }
    // Two disagreements from the host in a row end as not found.
    if (fd < 0) return STATUS_OBJECT_NAME_NOT_FOUND;
    unix_file::Status status;
    NTSTATUS result = unix_file::status(fd, &status);
    // The name may have become a folder after the look-up; a folder found here is refused.
    if (result == STATUS_SUCCESS && status.directory) result = STATUS_FILE_IS_A_DIRECTORY;
    // The host would let root write whatever the permissions; the attribute refuses everyone.
    if (result == STATUS_SUCCESS && !created && writes && status.read_only)
        result = STATUS_ACCESS_DENIED;
    if (result == STATUS_SUCCESS) {
        // The share check and the join are both made while one ShareGate is held on the new
        // descriptor.
        ShareGate gate(fd);
        if (share_access_allows(fd, request.access, request.share))
            share_access_join(fd, request.access, request.share);
        else
            result = STATUS_SHARING_VIOLATION;
    }
    // No File owns the descriptor yet, so it is closed here on failure.
    if (result != STATUS_SUCCESS) {
        unix_file::close(fd);
        return result;
    }
    // A new file is archive, with the hidden, system and temporary attributes asked for.
    if (created && (request.attributes & (kKeptAttributes & ~FILE_ATTRIBUTE_ARCHIVE)))
        keep_attributes(fd, FILE_ATTRIBUTE_ARCHIVE | (request.attributes & kKeptAttributes));
    // From here the File owns the descriptor, so if the truncate below fails its destructor closes
    // it and the host drops its share access.
    std::shared_ptr<File> opened(new File(fd, request, name.drive));
    if (!created && overwrites(request.disposition)) {
        // The existing content is emptied only after the share check has passed.
        if (NTSTATUS truncated = unix_file::truncate(fd, 0); truncated != STATUS_SUCCESS)
            return truncated;
    }
    *information = created                                 ? kFileCreated
                   : request.disposition == kFileSupersede ? kFileSuperseded
                   : overwrites(request.disposition)       ? kFileOverwritten
                                                           : kFileOpened;
    *file = std::move(opened);
    return STATUS_SUCCESS;
}

NTSTATUS nt_delete_file(const std::string& nt_path) {
    TRACE("ntoskrnl", "delete_file(\"%s\")", nt_path.c_str());
    UnixName name;
    if (NTSTATUS status = nt_name_to_host(nt_path, &name); status != STATUS_SUCCESS) return status;
    // The checks run in this order: a folder, then a trailing separator, then a missing name.
    if (name.exists && name.directory) return STATUS_FILE_IS_A_DIRECTORY;
    if (name.trailing_separator) return STATUS_OBJECT_NAME_INVALID;
    if (!name.exists) return STATUS_OBJECT_NAME_NOT_FOUND;
    // The gate stays held until return, across the share check, the read-only check and the
    // removal.
    CheckedFile file(name.path, true);
    if (!file.allows(DELETE, kShareAll)) return STATUS_SHARING_VIOLATION;
    unix_file::Status status;
    if (NTSTATUS result = unix_file::status(name.path, &status); result != STATUS_SUCCESS)
        return result;
    // The host would let anyone who may write the folder remove it; the attribute refuses everyone.
    if (status.read_only) return STATUS_CANNOT_DELETE;
    return unix_file::remove_file(name.path);
}

NTSTATUS nt_rename_file(const std::string& from, const std::string& to, bool replace,
                        bool write_through) {
    TRACE("ntoskrnl", "rename_file(\"%s\", \"%s\", %d)", from.c_str(), to.c_str(), replace);
    UnixName source, target;
    if (NTSTATUS status = nt_name_to_host(from, &source); status != STATUS_SUCCESS) return status;
    if (source.trailing_separator && !(source.exists && source.directory))
        return STATUS_OBJECT_NAME_INVALID;
    if (!source.exists) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (NTSTATUS status = nt_name_to_host(to, &target); status != STATUS_SUCCESS) return status;
    if (target.trailing_separator && !(target.exists && target.directory))
        return STATUS_OBJECT_NAME_INVALID;
    // Both names must be on the same drive, where 0 stands for a host path.
    if (source.drive != target.drive) return STATUS_NOT_SAME_DEVICE;
    unix_file::Status source_status, target_status;
    if (NTSTATUS status = unix_file::status(source.path, &source_status); status != STATUS_SUCCESS)
        return status;
    if (target.exists) {
        if (NTSTATUS status = unix_file::status(target.path, &target_status);
            status != STATUS_SUCCESS)
            return status;
        // Both names already reach the same file, so the rename succeeds without doing anything.
        if (target_status.identity == source_status.identity) return STATUS_SUCCESS;
        if (!replace) return STATUS_OBJECT_NAME_COLLISION;
        // An existing folder is never replaced, even when replacing is asked for.
        if (target.directory) return STATUS_ACCESS_DENIED;
    }
    // The gate on the source stays held until return.
    CheckedFile file(source.path, true);
    // After the source's share check, an existing target is refused when it is read-only or any
    // open of it remains. That check opens the target briefly, without the gate.
    if (!file.allows(DELETE, kShareAll)) return STATUS_SHARING_VIOLATION;
    // Replacing drops the old file's name, which neither an open of it nor its read-only attribute
    // allows.
    if (target.exists &&
        (target_status.read_only || CheckedFile(target.path, false).open_elsewhere()))
        return STATUS_ACCESS_DENIED;
    // Write-through: the data is on disk before the name points at it, and the name after.
    if (write_through) unix_file::sync_path(source.path);
    if (NTSTATUS status = unix_file::rename_file(source.path, target.path);
        status != STATUS_SUCCESS)
        return status;
    // The target's folder is synced after the rename so that the new name reaches the disk.
    if (write_through) unix_file::sync_path(parent_folder(target.path));
    return STATUS_SUCCESS;
}

}  // namespace ntoskrnl::fs
