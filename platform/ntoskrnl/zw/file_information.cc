// The information services of files: what NtQueryInformationFile, NtSetInformationFile and
// NtQueryVolumeInformationFile answer and take, and the Zw calls that enter them from kernel mode.
#include <cstring>

#include "platform/core/trace.h"
#include "platform/ddk/ntstatus.h"
#include "platform/ntoskrnl/io/io.h"
#include "platform/ntoskrnl/not_implemented.h"
#include "platform/ntoskrnl/ob/object.h"
#include "platform/ntoskrnl/zw/file.h"
#include "platform/ntoskrnl/zw/service.h"

namespace ntoskrnl::zw {
namespace {

namespace unix_file = platform::unix_file;

// 100 ns units of a host time as FILE_BASIC_INFORMATION has them.
LARGE_INTEGER time_of(uint64_t units) {
    // The units pass through unchanged, so the host time must already count 100 ns units from the
    // epoch that FILE_BASIC_INFORMATION uses; only the sign type changes.
    LARGE_INTEGER t;
    t.QuadPart = static_cast<LONGLONG>(units);
    return t;
}

// A record of a query's answer copied out: STATUS_INFO_LENGTH_MISMATCH when it does not fit.
template <typename Record>
NTSTATUS copy_out(const Record& record, PVOID information, ULONG length, ULONG_PTR* written) {
    // On a short buffer nothing is written and *written keeps the caller's value (0 in every
    // caller here); FILE_POSITION_INFORMATION, for one, needs 8 bytes, so a Length of 4 fails.
    if (length < sizeof record) return STATUS_INFO_LENGTH_MISMATCH;
    std::memcpy(information, &record, sizeof record);
    *written = sizeof record;
    return STATUS_SUCCESS;
}

// A set request's record copied in: false when the buffer is too short for it.
template <typename Record>
bool copy_in(Record* record, const void* information, ULONG length) {
    // Only sizeof *record bytes are read, so a longer buffer's extra bytes are ignored; on false
    // the record is left as it was.
    if (length < sizeof *record) return false;
    std::memcpy(record, information, sizeof *record);
    return true;
}

// IRP_MJ_QUERY_INFORMATION to a device's file, for the classes that the I/O manager does not
// answer itself; waited for.
NTSTATUS query_device(PFILE_OBJECT file, PVOID information, ULONG length,
                      FILE_INFORMATION_CLASS type, KPROCESSOR_MODE mode, ULONG_PTR* written) {
    // The event and iosb live on this stack, and the wait below keeps them alive until the device
    // completes a request that io::issue left pending.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    io::Request request;
    request.major = IRP_MJ_QUERY_INFORMATION;
    request.code = static_cast<ULONG>(type);
    request.output = information;
    request.output_length = length;
    request.iosb = &iosb;
    request.event = &done;
    request.mode = mode;
    // A status other than STATUS_PENDING is final as io::issue returns it; only a pending
    // request's status is read from iosb after the wait.
    NTSTATUS status = io::issue(file, request);
    if (status == STATUS_PENDING) {
        // Waits in kernel mode, not alertable and with no timeout, so the call returns only once
        // the request has completed.
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    *written = iosb.Information;
    return status;
}

// Every class starts from one host query, so a failed query fails even position and alignment,
// which do not use its result.
NTSTATUS query_host(fs::File& host, PVOID information, ULONG length, FILE_INFORMATION_CLASS type,
                    ULONG_PTR* written) {
    unix_file::Status status;
    NTSTATUS result = host.query(&status);
    if (result != STATUS_SUCCESS) return result;
    switch (type) {
        case FileBasicInformation: {
            // Checked before the attributes are read, whose failure would otherwise come first.
            if (length < sizeof(FILE_BASIC_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
            FILE_BASIC_INFORMATION basic{};
            basic.CreationTime = time_of(status.creation_time);
            basic.LastAccessTime = time_of(status.access_time);
            basic.LastWriteTime = time_of(status.write_time);
            // ChangeTime repeats the write time, as the host status gives no separate change time.
            basic.ChangeTime = time_of(status.write_time);
            uint32_t attributes = 0;
            // A failure to read the attributes returns before anything reaches the caller's
            // buffer.
            if ((result = host.attributes(&attributes)) != STATUS_SUCCESS) return result;
            basic.FileAttributes = attributes;
            return copy_out(basic, information, length, written);
        }
        case FileStandardInformation: {
            FILE_STANDARD_INFORMATION standard{};
            standard.AllocationSize.QuadPart = static_cast<LONGLONG>(status.allocated);
            standard.EndOfFile.QuadPart = static_cast<LONGLONG>(status.size);
            standard.NumberOfLinks = status.links;
            standard.Directory = status.directory;
            return copy_out(standard, information, length, written);
        }
        case FileInternalInformation: {
            // The host's inode is the file's number on its volume.
            FILE_INTERNAL_INFORMATION internal;
            internal.IndexNumber.QuadPart = static_cast<LONGLONG>(status.identity.inode);
            return copy_out(internal, information, length, written);
        }
        case FilePositionInformation: {
            FILE_POSITION_INFORMATION position;
            // A host file's position comes from fs::File, not from the FILE_OBJECT's
            // CurrentByteOffset that a device's file uses.
            position.CurrentByteOffset.QuadPart = static_cast<LONGLONG>(host.position());
            return copy_out(position, information, length, written);
        }
        case FileAlignmentInformation: {
            const FILE_ALIGNMENT_INFORMATION alignment{fs::kAlignmentRequirement};
            return copy_out(alignment, information, length, written);
        }
        default:
            not_implemented("NtQueryInformationFile of this class");
    }
}

// FileRenameInformation: a full NT name (a name relative to a folder is not provided).
NTSTATUS rename_host(PFILE_OBJECT file, PVOID information, ULONG length) {
    // Size of the fixed part before FileName; the name's bytes follow it inside length.
    constexpr ULONG kName = offsetof(FILE_RENAME_INFORMATION, FileName);
    if (length < kName) return STATUS_INFO_LENGTH_MISMATCH;
    const auto* rename = static_cast<const FILE_RENAME_INFORMATION*>(information);
    // Comparing against length - kName, which the check above keeps from wrapping, avoids the
    // overflow that kName + FileNameLength could cause. With length = kName + 10, a FileNameLength
    // of 10 gives five characters, while 12 or an odd 9 are refused.
    if (rename->FileNameLength % sizeof(WCHAR) || rename->FileNameLength > length - kName)
        return STATUS_INVALID_PARAMETER;
    if (rename->RootDirectory) not_implemented("renaming a file to a relative name");
    // The string is sized in characters and filled with the name's bytes; FileName need not end in
    // a terminator.
    std::u16string target(rename->FileNameLength / sizeof(WCHAR), u'\0');
    std::memcpy(target.data(), rename->FileName, rename->FileNameLength);
    return io::rename_host_file(file, target, rename->ReplaceIfExists);
}

NTSTATUS set_host(PFILE_OBJECT file, fs::File& host, PVOID information, ULONG length,
                  FILE_INFORMATION_CLASS type) {
    switch (type) {
        case FileBasicInformation: {
            FILE_BASIC_INFORMATION basic;
            if (!copy_in(&basic, information, length)) return STATUS_INFO_LENGTH_MISMATCH;
            unix_file::Status status;
            // The host's current times are needed only to tell whether the request would change
            // any of them.
            if (NTSTATUS result = host.query(&status); result != STATUS_SUCCESS) return result;
            // Times: 0 leaves one as it is; only its own value may be written back here.
            const auto unchanged = [](const LARGE_INTEGER& t, uint64_t now) {
                return t.QuadPart == 0 || t.QuadPart == -1 ||
                       static_cast<uint64_t>(t.QuadPart) == now;
            };
            if (!unchanged(basic.CreationTime, status.creation_time) ||
                !unchanged(basic.LastAccessTime, status.access_time) ||
                !unchanged(basic.LastWriteTime, status.write_time) ||
                !unchanged(basic.ChangeTime, status.write_time))
                not_implemented("NtSetInformationFile changing a file's times");
            // The attributes are the only part of the record applied; set_attributes gives the
            // status.
            return host.set_attributes(basic.FileAttributes);
        }
        case FileEndOfFileInformation: {
            FILE_END_OF_FILE_INFORMATION end;
            if (!copy_in(&end, information, length)) return STATUS_INFO_LENGTH_MISMATCH;
            // A negative size is refused before the cast, which would turn -1 into 2^64 - 1.
            if (end.EndOfFile.QuadPart < 0) return STATUS_INVALID_PARAMETER;
            return host.set_size(static_cast<uint64_t>(end.EndOfFile.QuadPart));
        }
        case FilePositionInformation: {
            FILE_POSITION_INFORMATION position;
            if (!copy_in(&position, information, length)) return STATUS_INFO_LENGTH_MISMATCH;
            // Refused before the cast for the same reason as a negative end of file.
            if (position.CurrentByteOffset.QuadPart < 0) return STATUS_INVALID_PARAMETER;
            // set_position reports nothing, so the set always succeeds once the record is read.
            host.set_position(static_cast<uint64_t>(position.CurrentByteOffset.QuadPart));
            return STATUS_SUCCESS;
        }
        case FileRenameInformation:
            return rename_host(file, information, length);
        default:
            not_implemented("NtSetInformationFile of this class");
    }
}

}  // namespace

NTSTATUS query_information_file(KPROCESSOR_MODE mode, HANDLE FileHandle,
                                PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                                FILE_INFORMATION_CLASS FileInformationClass) {
    NTSTATUS status;
    // On failure enter_file leaves the status in status, which is returned without passing through
    // leave.
    PFILE_OBJECT file = enter_file("QueryInformationFile", mode, FileHandle, &status);
    if (!file) return status;
    ULONG_PTR written = 0;
    // A host file answers from fs::File; a device's file has alignment and position answered here
    // and every other class sent as an IRP.
    if (io::is_host_file(file)) {
        status = on_host(file, [&](fs::File& host) {
            return query_host(host, FileInformation, Length, FileInformationClass, &written);
        });
    } else if (FileInformationClass == FileAlignmentInformation) {
        // The I/O manager answers these for a device's file itself.
        const FILE_ALIGNMENT_INFORMATION alignment{io::target_device(file)->AlignmentRequirement};
        status = copy_out(alignment, FileInformation, Length, &written);
    } else if (FileInformationClass == FilePositionInformation) {
        const FILE_POSITION_INFORMATION position{file->CurrentByteOffset};
        status = copy_out(position, FileInformation, Length, &written);
    } else {
        status = query_device(file, FileInformation, Length, FileInformationClass, mode, &written);
    }
    // The file is dereferenced only once every path above has finished with it.
    ob::dereference(file);
    // On failure the caller's IO_STATUS_BLOCK is left untouched; NT_SUCCESS also admits
    // informational statuses, which are written with their byte count.
    if (NT_SUCCESS(status)) {
        IoStatusBlock->Status = status;
        IoStatusBlock->Information = written;
    }
    // Returns through leave with the caller's mode, since a device's class may have run driver
    // code on this thread.
    return leave(mode, status);
}

NTSTATUS set_information_file(KPROCESSOR_MODE mode, HANDLE FileHandle,
                              PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass) {
    NTSTATUS status;
    PFILE_OBJECT file = enter_file("SetInformationFile", mode, FileHandle, &status);
    if (!file) return status;
    // On a host file every class goes to set_host; a device's file takes only its position.
    if (io::is_host_file(file)) {
        status = on_host(file, [&](fs::File& host) {
            return set_host(file, host, FileInformation, Length, FileInformationClass);
        });
    } else if (FileInformationClass == FilePositionInformation) {
        FILE_POSITION_INFORMATION position;
        if (copy_in(&position, FileInformation, Length))
            file->CurrentByteOffset = position.CurrentByteOffset;
        else
            status = STATUS_INFO_LENGTH_MISMATCH;
    } else {
        not_implemented("NtSetInformationFile of this class on a device");
    }
    ob::dereference(file);
    if (NT_SUCCESS(status)) {
        IoStatusBlock->Status = status;
        // No set class reports a byte count, so Information is always 0 on success.
        IoStatusBlock->Information = 0;
    }
    // Returns directly, not through leave, as no path here sends an IRP.
    return status;
}

NTSTATUS query_volume_information_file(KPROCESSOR_MODE mode, HANDLE FileHandle,
                                       PIO_STATUS_BLOCK IoStatusBlock, PVOID FsInformation,
                                       ULONG Length, FS_INFORMATION_CLASS FsInformationClass) {
    // An unsupported class is caught before the handle is even resolved.
    if (FsInformationClass != FileFsVolumeInformation)
        not_implemented("NtQueryVolumeInformationFile of this class");
    NTSTATUS status;
    PFILE_OBJECT file = enter_file("QueryVolumeInformationFile", mode, FileHandle, &status);
    if (!file) return status;
    unix_file::Status host_status;
    // Only the host query's status is needed here; the record is built after the file is released.
    status = io::is_host_file(file)
                 ? on_host(file, [&](fs::File& host) { return host.query(&host_status); })
                 : STATUS_INVALID_DEVICE_REQUEST;
    ob::dereference(file);
    // On any failure, including a device's file, nothing is written to the caller's buffer or
    // block.
    if (status != STATUS_SUCCESS) return status;
    // The host's device stands for the volume; the serial folds its 64 bits into 32. No label
    // follows the record.
    constexpr ULONG kRecord = offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel);
    // The length is checked only after the host query, so a query failure is reported ahead of a
    // short buffer.
    if (Length < kRecord) return STATUS_INFO_LENGTH_MISMATCH;
    FILE_FS_VOLUME_INFORMATION volume{};
    const uint64_t device = host_status.identity.device;
    // The low and high halves are XORed: a device of 0x0000000100000002 gives serial 0x00000003.
    volume.VolumeSerialNumber = static_cast<ULONG>(device ^ (device >> 32));
    // Only the fixed part is copied; the zeroed record leaves VolumeLabelLength 0, the creation
    // time 0 and SupportsObjects false.
    std::memcpy(FsInformation, &volume, kRecord);
    IoStatusBlock->Status = STATUS_SUCCESS;
    IoStatusBlock->Information = kRecord;
    return STATUS_SUCCESS;
}

}  // namespace ntoskrnl::zw

using namespace ntoskrnl;

// The kernel-mode entry: traces the call, then runs the service with KernelMode, which selects the
// kernel handle table.
extern "C" NTSTATUS NTAPI ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                                 PVOID FileInformation, ULONG Length,
                                                 FILE_INFORMATION_CLASS FileInformationClass) {
    TRACE("ntoskrnl", "ZwQueryInformationFile(%p, %u, %d)", FileHandle, Length,
          static_cast<int>(FileInformationClass));
    return zw::query_information_file(KernelMode, FileHandle, IoStatusBlock, FileInformation,
                                      Length, FileInformationClass);
}

// Kernel-mode entry for setting information, with the same tracing and KernelMode as
// ZwQueryInformationFile.
extern "C" NTSTATUS NTAPI ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                               PVOID FileInformation, ULONG Length,
                                               FILE_INFORMATION_CLASS FileInformationClass) {
    TRACE("ntoskrnl", "ZwSetInformationFile(%p, %u, %d)", FileHandle, Length,
          static_cast<int>(FileInformationClass));
    return zw::set_information_file(KernelMode, FileHandle, IoStatusBlock, FileInformation, Length,
                                    FileInformationClass);
}
