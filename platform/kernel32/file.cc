// kernel32's calls on files and devices by handle, as Windows' are: Win32 names and arguments
// turned into ntdll's file calls, and their statuses into last-error values.
#include "platform/ntdll/file.h"

#include <mutex>
#include <set>

#include "platform/core/trace.h"
#include "platform/kernel32/file_access.h"
#include "platform/kernel32/names.h"
#include "platform/kernel32/request.h"
#include "platform/kernel32/status.h"
#include "platform/ntdll/strings.h"
#include "platform/win32.h"

namespace platform {
namespace {

// Reinterprets the unsigned 64-bit value as the signed QuadPart.
LARGE_INTEGER large(uint64_t value) {
    LARGE_INTEGER large;
    large.QuadPart = static_cast<LONGLONG>(value);
    return large;
}

LARGE_INTEGER overlapped_offset(const OVERLAPPED* overlapped) {
    // Joins the record's two halves: OffsetHigh 1 with Offset 16 gives 0x100000010, which is
    // 4294967312.
    return large(static_cast<uint64_t>(overlapped->OffsetHigh) << 32 | overlapped->Offset);
}

// ReadFile and WriteFile (which passes its buffer on unwritten). With an OVERLAPPED record the
// transfer is at the record's offset.
BOOL transfer(const char* routine, HANDLE handle, bool write, LPVOID buffer, DWORD length,
              LPDWORD transferred, LPOVERLAPPED overlapped) {
    TRACE("kernel32", "%s(%p, %p, %u, %p, %p)", routine, handle, buffer, length,
          static_cast<void*>(transferred), static_cast<void*>(overlapped));
    // The count is zeroed before any check, so it reads 0 on every failure path.
    if (transferred) *transferred = 0;
    // A call without an OVERLAPPED record must have a count pointer. A null buffer is accepted
    // only for a zero length.
    if ((!transferred && !overlapped) || (!buffer && length)) return fail(STATUS_INVALID_PARAMETER);
    // The offset lives outside the lambda because the Nt call takes its address. Without a record
    // no offset is passed, and the handle's own file position is used.
    LARGE_INTEGER offset = overlapped ? overlapped_offset(overlapped) : LARGE_INTEGER{};
    // io_request either makes the caller's record the status block or waits on an event of its
    // own. See request.h.
    RequestEnd end = io_request(overlapped, [&](HANDLE event, PIO_STATUS_BLOCK iosb) {
        auto call = write ? NtWriteFile : NtReadFile;
        return call(handle, event, nullptr, nullptr, iosb, buffer, length,
                    overlapped ? &offset : nullptr, nullptr);
    });
    // At the end of the file a plain read succeeds with nothing; one at an offset fails.
    if (!write && end.status == STATUS_END_OF_FILE && !overlapped) end = {STATUS_SUCCESS, 0};
    // While a request is pending, information is 0, so the count stays 0.
    if (transferred) *transferred = static_cast<DWORD>(end.information);
    // NT_SUCCESS is true for STATUS_PENDING, so without this line a pending overlapped transfer
    // would return TRUE. fail turns it into FALSE with the pending error, and the caller then ends
    // the request with GetOverlappedResult.
    if (overlapped && end.status == STATUS_PENDING) return fail(end.status);
    return succeeded(end.status);
}

// The files CreateFileA refuses (platform/kernel32/file_access.h), by upper-cased NT name.
struct DeniedFiles {
    // Guards names. Denials may be added or cleared while other threads open files.
    std::mutex lock;
    // Keys are upper-cased UTF-16, so a denial matches any letter case of the same NT path.
    std::set<std::u16string> names;
};

DeniedFiles& denied_files() {
    // The instance is never deleted, so it stays usable during static destruction.
    static DeniedFiles* instance = new DeniedFiles;
    return *instance;
}

std::u16string denial_key(const std::string& nt_path) {
    return upcase(utf8_to_utf16(nt_path));
}

bool access_denied(const std::string& nt_path) {
    auto& d = denied_files();
    std::lock_guard guard(d.lock);
    // Checking for an empty set first skips building the key when nothing is denied.
    return !d.names.empty() && d.names.count(denial_key(nt_path)) != 0;
}

// The record of a query through handle; false with the last error set.
template <class Record>
bool query(HANDLE handle, FILE_INFORMATION_CLASS type, Record* record) {
    IO_STATUS_BLOCK iosb;
    // The record's size is taken from its type. The status block is discarded, and a failure sets
    // the last error through succeeded.
    return succeeded(NtQueryInformationFile(handle, &iosb, record, sizeof *record, type));
}

template <class Record>
bool set(HANDLE handle, FILE_INFORMATION_CLASS type, Record* record) {
    IO_STATUS_BLOCK iosb;
    return succeeded(NtSetInformationFile(handle, &iosb, record, sizeof *record, type));
}

FILETIME file_time(const LARGE_INTEGER& t) {
    // FILETIME holds the low 32 bits first, then the high 32 bits.
    return FILETIME{static_cast<DWORD>(t.QuadPart), static_cast<DWORD>(t.QuadPart >> 32)};
}

}  // namespace

// CreateFileA rejects values outside CREATE_NEW..TRUNCATE_EXISTING before calling this, so from
// there the default case is only TRUNCATE_EXISTING.
uint32_t nt_disposition(DWORD disposition) {
    switch (disposition) {
        case CREATE_NEW:
            return FILE_CREATE;
        case CREATE_ALWAYS:
            return FILE_OVERWRITE_IF;
        case OPEN_EXISTING:
            return FILE_OPEN;
        case OPEN_ALWAYS:
            return FILE_OPEN_IF;
        default:
            return FILE_OVERWRITE;  // TRUNCATE_EXISTING
    }
}

void deny_file_access(const std::string& nt_path) {
    auto& d = denied_files();
    std::lock_guard guard(d.lock);
    // Adding the same path twice leaves a single entry.
    d.names.insert(denial_key(nt_path));
}

void allow_all_file_access() {
    auto& d = denied_files();
    std::lock_guard guard(d.lock);
    d.names.clear();
}

}  // namespace platform

using namespace platform;

extern "C" HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                     HANDLE template_file) {
    (void)template_file;
    TRACE("kernel32", "CreateFileA(\"%s\", %#x, %#x, %u, %#x)", name ? name : "(null)", access,
          share, disposition, flags);
    NtName nt;
    // A name that does not convert returns INVALID_HANDLE_VALUE before any other check.
    if (!win32_name_to_nt(name, &nt)) return INVALID_HANDLE_VALUE;
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The denial is tested against the converted NT path before any Nt call, so a denied file is
    // never opened.
    if (access_denied(nt.path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    ObjectName object(utf8_to_utf16(nt.path), nullptr,
                      security ? security->lpSecurityDescriptor : nullptr);
    // Without FILE_FLAG_OVERLAPPED the handle is synchronous, so Nt calls on it wait and keep a
    // file position. Overlapped handles get neither and take their offsets from OVERLAPPED
    // records.
    const ULONG options = FILE_NON_DIRECTORY_FILE |
                          (flags & FILE_FLAG_OVERLAPPED ? 0 : FILE_SYNCHRONOUS_IO_NONALERT) |
                          (flags & FILE_FLAG_NO_BUFFERING ? FILE_NO_INTERMEDIATE_BUFFERING : 0) |
                          (flags & FILE_FLAG_WRITE_THROUGH ? FILE_WRITE_THROUGH : 0);
    HANDLE handle = INVALID_HANDLE_VALUE;
    IO_STATUS_BLOCK iosb{};
    // SYNCHRONIZE is always added so the handle itself can be waited on, as GetOverlappedResult
    // does when a record has no event. FILE_READ_ATTRIBUTES is added so size and information
    // queries work whatever access was asked for. The low word of flags carries the
    // FILE_ATTRIBUTE_* bits.
    const NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                         object.get(), &iosb, nullptr, flags & 0xFFFF, share,
                                         nt_disposition(disposition), options, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        // CreateFile reports a name that is taken as "file exists", not "already exists".
        if (status == STATUS_OBJECT_NAME_COLLISION)
            SetLastError(ERROR_FILE_EXISTS);
        else
            fail(status);
        return INVALID_HANDLE_VALUE;
    }
    // On success, Information says what happened to the file. CREATE_ALWAYS that overwrote a file,
    // or OPEN_ALWAYS that opened one, reports ERROR_ALREADY_EXISTS. Every other success clears the
    // last error.
    const bool existed = (disposition == CREATE_ALWAYS && iosb.Information == FILE_OVERWRITTEN) ||
                         (disposition == OPEN_ALWAYS && iosb.Information == FILE_OPENED);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

extern "C" BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD length, LPDWORD read,
                                LPOVERLAPPED overlapped) {
    return transfer("ReadFile", handle, false, buffer, length, read, overlapped);
}

extern "C" BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD length, LPDWORD written,
                                 LPOVERLAPPED overlapped) {
    return transfer("WriteFile", handle, true, const_cast<LPVOID>(buffer), length, written,
                    overlapped);
}

extern "C" BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size,
                                       LPVOID out, DWORD out_size, LPDWORD returned,
                                       LPOVERLAPPED overlapped) {
    TRACE("kernel32", "DeviceIoControl(%p, %#x, %p, %u, %p, %u, %p, %p)", device, code, in, in_size,
          out, out_size, static_cast<void*>(returned), static_cast<void*>(overlapped));
    // A call without an OVERLAPPED record needs somewhere to put the returned count.
    if (!overlapped && !returned) return fail(STATUS_INVALID_PARAMETER);
    // The file system's codes go to the file system mounted on a volume.
    auto call = DEVICE_TYPE_FROM_CTL_CODE(code) == FILE_DEVICE_FILE_SYSTEM ? NtFsControlFile
                                                                           : NtDeviceIoControlFile;
    const RequestEnd end = io_request(overlapped, [&](HANDLE event, PIO_STATUS_BLOCK iosb) {
        return call(device, event, nullptr, nullptr, iosb, code, in, in_size, out, out_size);
    });
    if (overlapped) {
        // An overlapped request fails on errors, on warnings and on pending, and leaves returned
        // unwritten. Its count is in the record's InternalHigh. A call without a record fails
        // early only on errors.
        if (!NT_SUCCESS(end.status) || end.status == STATUS_PENDING) return fail(end.status);
    } else if (NT_ERROR(end.status)) {
        return fail(end.status);
    }
    // A warning (STATUS_BUFFER_OVERFLOW) fails the call but delivers the count.
    if (returned) *returned = static_cast<DWORD>(end.information);
    return succeeded(end.status);
}

extern "C" BOOL WINAPI SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance,
                                        PLARGE_INTEGER new_position, DWORD method) {
    TRACE("kernel32", "SetFilePointerEx(%p, %lld, %p, %u)", handle,
          static_cast<long long>(distance.QuadPart), static_cast<void*>(new_position), method);
    // FILE_BEGIN keeps base at 0. Any other unknown method is rejected below.
    int64_t base = 0;
    if (method == FILE_CURRENT) {
        FILE_POSITION_INFORMATION position;
        if (!query(handle, FilePositionInformation, &position)) return FALSE;
        base = position.CurrentByteOffset.QuadPart;
    } else if (method == FILE_END) {
        FILE_STANDARD_INFORMATION standard;
        if (!query(handle, FileStandardInformation, &standard)) return FALSE;
        base = standard.EndOfFile.QuadPart;
    } else if (method != FILE_BEGIN) {
        return fail(STATUS_INVALID_PARAMETER);
    }
    FILE_POSITION_INFORMATION position;
    // An overflowing sum fails: base INT64_MAX with distance 1 is rejected.
    if (__builtin_add_overflow(base, distance.QuadPart, &position.CurrentByteOffset.QuadPart))
        return fail(STATUS_INVALID_PARAMETER);
    // FILE_CURRENT at 10 with distance -20 gives -10, which is refused with ERROR_NEGATIVE_SEEK.
    if (position.CurrentByteOffset.QuadPart < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    if (!set(handle, FilePositionInformation, &position)) return FALSE;
    // The new position is reported only after it has been set.
    if (new_position) *new_position = position.CurrentByteOffset;
    return TRUE;
}

extern "C" BOOL WINAPI GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
    TRACE("kernel32", "GetFileSizeEx(%p, %p)", handle, static_cast<void*>(size));
    FILE_STANDARD_INFORMATION standard;
    if (!query(handle, FileStandardInformation, &standard)) return FALSE;
    // The handle is queried before size is checked, so a bad handle reports its own error even
    // when size is null.
    if (!size) return fail(STATUS_INVALID_PARAMETER);
    *size = standard.EndOfFile;
    return TRUE;
}

extern "C" BOOL WINAPI FlushFileBuffers(HANDLE handle) {
    TRACE("kernel32", "FlushFileBuffers(%p)", handle);
    IO_STATUS_BLOCK iosb;
    return succeeded(NtFlushBuffersFile(handle, &iosb));
}

// The end of file is moved to the current position, which cuts the file short or extends it.
extern "C" BOOL WINAPI SetEndOfFile(HANDLE handle) {
    TRACE("kernel32", "SetEndOfFile(%p)", handle);
    FILE_POSITION_INFORMATION position;
    if (!query(handle, FilePositionInformation, &position)) return FALSE;
    FILE_END_OF_FILE_INFORMATION end{position.CurrentByteOffset};
    return set(handle, FileEndOfFileInformation, &end);
}

extern "C" BOOL WINAPI GetFileInformationByHandle(HANDLE handle,
                                                  LPBY_HANDLE_FILE_INFORMATION information) {
    TRACE("kernel32", "GetFileInformationByHandle(%p, %p)", handle,
          static_cast<void*>(information));
    FILE_BASIC_INFORMATION basic;
    if (!query(handle, FileBasicInformation, &basic)) return FALSE;
    // The handle's error is reported before a null output is.
    if (!information) return fail(STATUS_INVALID_PARAMETER);
    FILE_STANDARD_INFORMATION standard;
    FILE_INTERNAL_INFORMATION internal;
    FILE_FS_VOLUME_INFORMATION volume;
    IO_STATUS_BLOCK iosb;
    // All three queries and the volume query must succeed before anything is written to
    // information. The first failure's last error stands.
    if (!query(handle, FileStandardInformation, &standard) ||
        !query(handle, FileInternalInformation, &internal) ||
        !succeeded(NtQueryVolumeInformationFile(handle, &iosb, &volume, sizeof volume,
                                                FileFsVolumeInformation)))
        return FALSE;
    information->dwFileAttributes = basic.FileAttributes;
    information->ftCreationTime = file_time(basic.CreationTime);
    information->ftLastAccessTime = file_time(basic.LastAccessTime);
    information->ftLastWriteTime = file_time(basic.LastWriteTime);
    information->dwVolumeSerialNumber = volume.VolumeSerialNumber;
    information->nFileSizeHigh = static_cast<DWORD>(standard.EndOfFile.QuadPart >> 32);
    information->nFileSizeLow = static_cast<DWORD>(standard.EndOfFile.QuadPart);
    information->nNumberOfLinks = standard.NumberOfLinks;
    information->nFileIndexHigh = static_cast<DWORD>(internal.IndexNumber.QuadPart >> 32);
    information->nFileIndexLow = static_cast<DWORD>(internal.IndexNumber.QuadPart);
    return TRUE;
}

extern "C" BOOL WINAPI LockFileEx(HANDLE handle, DWORD flags, DWORD reserved, DWORD length_low,
                                  DWORD length_high, LPOVERLAPPED overlapped) {
    TRACE("kernel32", "LockFileEx(%p, %#x, %u, %u, %u, %p)", handle, flags, reserved, length_low,
          length_high, static_cast<void*>(overlapped));
    // The record is required because it carries the lock's offset. Only the two LOCKFILE_ flags
    // are accepted.
    if (reserved || !overlapped || (flags & ~(LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK)))
        return fail(STATUS_INVALID_PARAMETER);
    LARGE_INTEGER offset = overlapped_offset(overlapped);
    LARGE_INTEGER length = large(static_cast<uint64_t>(length_high) << 32 | length_low);
    const RequestEnd end = io_request(overlapped, [&](HANDLE event, PIO_STATUS_BLOCK iosb) {
        // The key is 0. The remaining two flags become NtLockFile's fail-immediately and exclusive
        // booleans.
        return NtLockFile(handle, event, nullptr, nullptr, iosb, &offset, &length, 0,
                          (flags & LOCKFILE_FAIL_IMMEDIATELY) != 0,
                          (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0);
    });
    return succeeded(end.status);
}

extern "C" BOOL WINAPI UnlockFileEx(HANDLE handle, DWORD reserved, DWORD length_low,
                                    DWORD length_high, LPOVERLAPPED overlapped) {
    TRACE("kernel32", "UnlockFileEx(%p, %u, %u, %u, %p)", handle, reserved, length_low, length_high,
          static_cast<void*>(overlapped));
    if (reserved || !overlapped) return fail(STATUS_INVALID_PARAMETER);
    LARGE_INTEGER offset = overlapped_offset(overlapped);
    LARGE_INTEGER length = large(static_cast<uint64_t>(length_high) << 32 | length_low);
    // The unlock is synchronous, with a status block of its own. The record supplies only the
    // offset; its event and status fields are not touched.
    IO_STATUS_BLOCK iosb;
    return succeeded(NtUnlockFile(handle, &iosb, &offset, &length, 0));
}
