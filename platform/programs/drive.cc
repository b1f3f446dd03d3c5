/*
 * Win32 access to a whole drive for the volume tools. open builds the "\\.\X:" name and opens it
 * unbuffered; control wraps DeviceIoControl and treats any output shorter than out_size as
 * failure; length uses control to read the disk's size. read and write both go through transfer,
 * which moves data in pieces of at most kChunk through one 4096-aligned buffer, made on first use
 * and kept for the Drive's life, as FILE_FLAG_NO_BUFFERING needs aligned buffers. Errors come back
 * as text with GetLastError's code and the device name.
 */
#include "platform/programs/drive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Transfers go in pieces of at most this, through the one sector-aligned buffer.
constexpr DWORD kChunk = 1 << 20;

std::string failed(const std::string& what) {
    // Reads the thread's last error, so it is meant to be called right after the failing Win32
    // call.
    return what + " failed with error " + std::to_string(GetLastError());
}

}  // namespace

Drive::~Drive() {
    // A Drive never opened, or whose open failed, holds INVALID_HANDLE_VALUE and closes nothing.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool Drive::open(char letter, std::string* error) {
    name_ = std::string("\\\\.\\") + letter + ':';
    handle_ =
        CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) *error = failed("CreateFile " + name_);
    return handle_ != INVALID_HANDLE_VALUE;
}

bool Drive::control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                    std::string* error) {
    DWORD returned = 0;
    // Success needs the whole out record filled: IOCTL_DISK_GET_LENGTH_INFO must return all of
    // GET_LENGTH_INFORMATION. Codes with no output pass out_size 0 and succeed with returned 0.
    if (DeviceIoControl(handle_, code, const_cast<void*>(in), in_size, out, out_size, &returned,
                        nullptr) &&
        returned == out_size)
        return true;
    char code_text[16];
    // "%#x" prints the code in hex with a 0x prefix; a 32-bit code needs at most 11 of the 16
    // chars, the NUL included.
    std::snprintf(code_text, sizeof code_text, "%#x", static_cast<unsigned>(code));
    *error = failed(std::string("DeviceIoControl ") + code_text + " on " + name_);
    return false;
}

bool Drive::length(uint64_t* bytes, std::string* error) {
    GET_LENGTH_INFORMATION length{};
    if (!control(IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, error))
        return false;
    *bytes = static_cast<uint64_t>(length.Length.QuadPart);
    return true;
}

bool Drive::read(uint64_t offset, void* data, uint64_t length, std::string* error) {
    return transfer(false, offset, static_cast<char*>(data), length, error);
}

bool Drive::write(uint64_t offset, const void* data, uint64_t length, std::string* error) {
    return transfer(true, offset, static_cast<char*>(const_cast<void*>(data)), length, error);
}

bool Drive::transfer(bool write, uint64_t offset, char* data, uint64_t length, std::string* error) {
    // aligned_alloc needs a size that is a multiple of the alignment; kChunk (1 MiB) is, and 4096
    // alignment also covers 512-byte sectors. FreeAligned frees the buffer with std::free.
    if (!buffer_) buffer_.reset(static_cast<char*>(std::aligned_alloc(4096, kChunk)));
    if (!buffer_) {
        *error = "no memory for a transfer buffer";
        return false;
    }
    for (uint64_t done = 0; done < length;) {
        // A 2.5 MiB transfer goes as 1 MiB, 1 MiB and 0.5 MiB; each piece is at most kChunk, so it
        // fits a DWORD.
        const auto piece = static_cast<DWORD>(std::min<uint64_t>(kChunk, length - done));
        OVERLAPPED at{};
        // The OVERLAPPED carries the position, split into 32-bit halves: offset 0x100000200 gives
        // Offset 0x200 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        if (write) std::memcpy(buffer_.get(), data + done, piece);
        DWORD moved = 0;
        const BOOL ok = write ? WriteFile(handle_, buffer_.get(), piece, &moved, &at)
                              : ReadFile(handle_, buffer_.get(), piece, &moved, &at);
        // A short read or write counts as failure, with the failing piece's offset in the message.
        if (!ok || moved != piece) {
            *error = failed(std::string(write ? "WriteFile" : "ReadFile") + " on " + name_ +
                            " at " + std::to_string(offset + done));
            return false;
        }
        // A read copies out of the aligned buffer only after the piece has fully arrived.
        if (!write) std::memcpy(data + done, buffer_.get(), piece);
        done += piece;
    }
    return true;
}

}  // namespace platform
