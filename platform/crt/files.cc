// The C runtime's fopen and rename as the Windows C runtime provides them: a stream is a file
// handle of ntdll's opened with FILE_SHARE_READ | FILE_SHARE_WRITE, in text mode unless 'b' is
// given (a written "\n" is stored as "\r\n"; on reading, "\r\n" becomes "\n" and Ctrl-Z ends the
// file); rename is MoveFileExA's. The streams themselves are the host's, over a cookie that owns
// the handle.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/trace.h"
#include "platform/ddk/rtl.h"
#include "platform/kernel32/names.h"
#include "platform/ntdll/file.h"
#include "platform/ntdll/object.h"
#include "platform/ntdll/strings.h"
#include "platform/win32.h"

#undef fopen
#undef rename

namespace platform {
namespace {

// In text mode this byte marks the end of the file.
constexpr char kCtrlZ = 0x1A;

// Each stream's state lives here and is owned by the host stream's cookie: stream_close deletes
// it, and deleting it closes the file handle.
struct Stream {
    ~Stream() {
        if (file) NtClose(file);
    }
    HANDLE file = nullptr;
    // When set, every write goes to the current end of the file, whatever the position is.
    bool append = false;
    bool text = true;
    bool ended = false;  // a Ctrl-Z was met in text mode
};

// The Windows C runtime's errno for a Win32 error.
int errno_from_error(DWORD error) {
    // Errors not listed here map to EINVAL.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BAD_NETPATH:
        case ERROR_UNRECOGNIZED_VOLUME:  // a name on a volume no file system knows: no file
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
            return ENOMEM;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_IO_DEVICE:
            return EIO;
        default:
            return EINVAL;
    }
}

// Goes through the Win32 error, so NT statuses and Win32 errors share one errno table.
int errno_from_status(NTSTATUS status) {
    return errno_from_error(RtlNtStatusToDosError(status));
}

// The stream's file position, or -1 with errno set.
int64_t position_of(Stream* s) {
    IO_STATUS_BLOCK iosb;
    FILE_POSITION_INFORMATION position;
    const NTSTATUS status =
        NtQueryInformationFile(s->file, &iosb, &position, sizeof position, FilePositionInformation);
    if (status != STATUS_SUCCESS) {
        errno = errno_from_status(status);
        return -1;
    }
    return position.CurrentByteOffset.QuadPart;
}

// Returns false with errno set. The handle is opened for synchronous I/O, so the kernel keeps this
// position and the next read or write uses it.
bool set_position(Stream* s, int64_t offset) {
    IO_STATUS_BLOCK iosb;
    FILE_POSITION_INFORMATION position;
    position.CurrentByteOffset.QuadPart = offset;
    const NTSTATUS status =
        NtSetInformationFile(s->file, &iosb, &position, sizeof position, FilePositionInformation);
    if (status != STATUS_SUCCESS) errno = errno_from_status(status);
    return status == STATUS_SUCCESS;
}

ssize_t read_binary(Stream* s, char* buffer, size_t size) {
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS status = NtReadFile(s->file, nullptr, nullptr, nullptr, &iosb, buffer,
                                       static_cast<ULONG>(size), nullptr, nullptr);
    // End of file is reported as 0 bytes, which the host stream takes as EOF rather than as an
    // error.
    if (status == STATUS_END_OF_FILE) return 0;
    if (status != STATUS_SUCCESS) {
        errno = errno_from_status(status);
        return -1;
    }
    return static_cast<ssize_t>(iosb.Information);
}

ssize_t read_text(Stream* s, char* buffer, size_t size) {
    // After a Ctrl-Z every read returns 0 until a seek clears the mark.
    if (s->ended) return 0;
    const ssize_t got = read_binary(s, buffer, size);
    if (got <= 0) return got;
    size_t out = 0;
    for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
        const char c = buffer[i];
        if (c == kCtrlZ) {
            s->ended = true;
            // The file is moved back so its position sits on the Ctrl-Z. With 10 bytes read and
            // the Ctrl-Z at index 3, the position P after the read becomes P - 7, the Ctrl-Z's
            // offset.
            const int64_t position = position_of(s);
            if (position < 0 || !set_position(s, position - (got - static_cast<ssize_t>(i))))
                return -1;
            break;
        }
        // A '\r' directly before '\n' is dropped. Any other '\r', or one that ends the file, is
        // kept.
        if (c == '\r') {
            char next;
            if (i + 1 < static_cast<size_t>(got)) {
                next = buffer[i + 1];
            } else if (read_binary(s, &next, 1) == 1) {
                const int64_t position = position_of(s);  // looked at, not taken
                if (position < 0 || !set_position(s, position - 1)) return -1;
            } else {
                next = 0;
            }
            if (next == '\n') continue;  // the '\n' stands for both
        }
        buffer[out++] = c;
    }
    // The count can be lower than the bytes read, because of dropped '\r's or a Ctrl-Z. If a
    // Ctrl-Z comes first the count is 0, which the host takes as the end of the file.
    return static_cast<ssize_t>(out);
}

ssize_t stream_read(void* cookie, char* buffer, size_t size) {
    auto* s = static_cast<Stream*>(cookie);
    return s->text ? read_text(s, buffer, size) : read_binary(s, buffer, size);
}

// Writes bytes; returns how many of the caller's bytes were taken (translated ones count as the
// one the caller gave).
ssize_t stream_write(void* cookie, const char* buffer, size_t size) {
    auto* s = static_cast<Stream*>(cookie);
    std::vector<char> translated;
    const char* data = buffer;
    size_t length = size;
    if (s->text) {
        // Extra room is reserved for some added '\r's; the vector still grows if there are more.
        translated.reserve(size + size / 8);
        for (size_t i = 0; i < size; ++i) {
            if (buffer[i] == '\n') translated.push_back('\r');
            translated.push_back(buffer[i]);
        }
        data = translated.data();
        length = translated.size();
    }
    LARGE_INTEGER at_end;
    at_end.HighPart = -1;
    // An offset of -1 high with FILE_WRITE_TO_END_OF_FILE low tells NtWriteFile to write at the
    // end of the file. A null offset writes at the current position.
    at_end.LowPart = FILE_WRITE_TO_END_OF_FILE;
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS status =
        NtWriteFile(s->file, nullptr, nullptr, nullptr, &iosb, const_cast<char*>(data),
                    static_cast<ULONG>(length), s->append ? &at_end : nullptr, nullptr);
    // The count includes the added '\r' bytes.
    const size_t done = iosb.Information;
    size_t taken = done;
    if (s->text) {
        taken = 0;
        // The written count is mapped back to the caller's bytes, each '\n' counting as two
        // written. For "a\nb", written as "a\r\nb" with 3 bytes done: 'a' brings the total to 1
        // and '\n' to 3, so 2 caller bytes were taken.
        for (size_t put = 0; taken < size && put < done; ++taken)
            put += buffer[taken] == '\n' ? 2 : 1;
    }
    // A cookie write reports a failure by writing nothing: 0 with errno set (a negative count
    // would be taken as the whole buffer written).
    if (status != STATUS_SUCCESS && taken == 0) {
        errno = errno_from_status(status);
        return 0;
    }
    return static_cast<ssize_t>(taken);
}

int stream_seek(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<Stream*>(cookie);
    int64_t base = 0;
    // SEEK_SET keeps a base of 0. SEEK_CUR uses the handle's position and SEEK_END the file's
    // size.
    if (whence == SEEK_CUR) {
        if ((base = position_of(s)) < 0) return -1;
    } else if (whence == SEEK_END) {
        IO_STATUS_BLOCK iosb;
        FILE_STANDARD_INFORMATION standard;
        const NTSTATUS status = NtQueryInformationFile(s->file, &iosb, &standard, sizeof standard,
                                                       FileStandardInformation);
        if (status != STATUS_SUCCESS) {
            errno = errno_from_status(status);
            return -1;
        }
        base = standard.EndOfFile.QuadPart;
    }
    int64_t position = 0;
    // A sum that overflows, or any target before the start of the file, fails with EINVAL and
    // leaves the file where it was.
    if (__builtin_add_overflow(base, static_cast<int64_t>(*offset), &position) || position < 0) {
        errno = EINVAL;
        return -1;
    }
    if (!set_position(s, position)) return -1;
    // A successful seek clears the Ctrl-Z mark so that reads run again.
    s->ended = false;
    *offset = position;
    return 0;
}

int stream_close(void* cookie) {
    // Deleting the stream closes its handle through Stream's destructor. The host stream calls
    // this once, at fclose.
    delete static_cast<Stream*>(cookie);
    return 0;
}

// Holds the open parameters from an fopen mode string: the access and disposition for
// NtCreateFile, the stream's flags, and the mode handed to the host stream.
struct Mode {
    DWORD access;
    DWORD disposition;
    bool append;
    bool text;
    const char* host_mode;
};

bool parse_mode(const char* text, Mode* mode) {
    const bool update = std::strchr(text, '+') != nullptr;
    // Only the first character picks the base mode; '+' and 'b' count wherever they appear after
    // it.
    switch (text[0]) {
        case 'r':
            *mode = {GENERIC_READ, OPEN_EXISTING, false, true, "r"};
            break;
        case 'w':
            *mode = {GENERIC_WRITE, CREATE_ALWAYS, false, true, "w"};
            break;
        // For 'a' the host mode is "w" because the cookie, not the host, sends each write to the
        // end of the file. OPEN_ALWAYS keeps existing content.
        case 'a':
            *mode = {GENERIC_WRITE, OPEN_ALWAYS, true, true, "w"};
            break;
        default:
            return false;
    }
    if (update) {
        // '+' adds reading to the access and gives the host a read-write stream, and it keeps the
        // disposition, so "w+" still truncates.
        mode->access = GENERIC_READ | GENERIC_WRITE;
        mode->host_mode = "r+";
    }
    // Any 'b' makes the stream binary; without one it is text, whatever the table above set.
    mode->text = std::strchr(text, 'b') == nullptr;
    return true;
}

}  // namespace
}  // namespace platform

using namespace platform;

extern "C" FILE* halden_crt_fopen(const char* path, const char* mode_text) {
    TRACE("crt", "fopen(\"%s\", \"%s\")", path ? path : "(null)", mode_text ? mode_text : "(null)");
    Mode mode;
    if (!path || !mode_text || !parse_mode(mode_text, &mode)) {
        errno = EINVAL;
        return nullptr;
    }
    NtName nt;
    if (!win32_name_to_nt(path, &nt)) {
        // errno is taken from the thread's last error when the name cannot be converted.
        errno = errno_from_error(GetLastError());
        return nullptr;
    }
    ObjectName object(utf8_to_utf16(nt.path));
    auto stream = std::make_unique<Stream>();
    IO_STATUS_BLOCK iosb;
    // SYNCHRONIZE together with FILE_SYNCHRONOUS_IO_NONALERT makes the kernel keep the file
    // position that position_of and set_position use. FILE_NON_DIRECTORY_FILE refuses a folder.
    if (NTSTATUS status = NtCreateFile(
            &stream->file, mode.access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, object.get(), &iosb,
            nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nt_disposition(mode.disposition),
            FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
        status != STATUS_SUCCESS) {
        errno = errno_from_status(status);
        return nullptr;
    }
    stream->append = mode.append;
    stream->text = mode.text;
    FILE* file = fopencookie(stream.get(), mode.host_mode,
                             {stream_read, stream_write, stream_seek, stream_close});
    // Ownership passes to the host stream only once it exists. If fopencookie fails, the
    // unique_ptr deletes the stream and closes the handle.
    if (file) stream.release();
    return file;
}

extern "C" int halden_crt_rename(const char* from, const char* to) {
    TRACE("crt", "rename(\"%s\", \"%s\")", from ? from : "(null)", to ? to : "(null)");
    if (!from || !to) {
        errno = EINVAL;
        return -1;
    }
    // As MoveFileExA with MOVEFILE_COPY_ALLOWED: an existing target is not replaced.
    if (!MoveFileExA(from, to, 0)) {
        // errno comes from MoveFileExA's last error through the same table as fopen's.
        errno = errno_from_error(GetLastError());
        return -1;
    }
    return 0;
}
