// A drive ("\\.\X:") opened through the Win32 calls, for the simulation's volume tools (the format
// program and the test controls' volume access): its size and geometry, and its sectors read and
// written through a buffer the drive's unbuffered transfers take.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/win32.h"

namespace platform {

class Drive {
  public:
    Drive() = default;
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    // Opens "\\.\<letter>:" for reading and writing whole sectors, sharing both. On failure
    // *error says what failed and the system's error is GetLastError's.
    bool open(char letter, std::string* error);
    HANDLE handle() const { return handle_; }

    // DeviceIoControl with the drive's fixed records; false with *error set.
    bool control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                 std::string* error);
    bool length(uint64_t* bytes, std::string* error);

    // length bytes at offset, both whole sectors, read into data or written from it.
    bool read(uint64_t offset, void* data, uint64_t length, std::string* error);
    bool write(uint64_t offset, const void* data, uint64_t length, std::string* error);

  private:
    struct FreeAligned {
        void operator()(void* block) const { std::free(block); }
    };
    bool transfer(bool write, uint64_t offset, char* data, uint64_t length, std::string* error);
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string name_;
    std::unique_ptr<char, FreeAligned> buffer_;  // sector-aligned, made on first use
};

// The sector size of every drive the tools work on.
constexpr uint64_t kDriveSectorSize = 512;

}  // namespace platform
