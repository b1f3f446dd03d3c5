// The Windows side of the test of Orvik.sys under Wine's kernel (orvik_wine_test runs it in the
// test's prefix): mounts two images on drives Q: and R: through device/Kelvane.dll's
// QeltMountVolume, each under a software key of its own, moves byte ranges through the drives, and
// dismounts.
//
//   orvik_wine_client write IMAGE_Q KEYHEX_Q DATA_Q IMAGE_R KEYHEX_R DATA_R OFFSET:LENGTH...
//     mounts Q: and writes DATA_Q's bytes to its first half of the ranges, mounts R:, then writes
//     the rest of Q:'s ranges and all of R:'s (DATA_R's bytes) in turns, and last reads every
//     range of both drives back and compares;
//   orvik_wine_client read IMAGE_Q KEYHEX_Q DATA_Q IMAGE_R KEYHEX_R DATA_R OFFSET:LENGTH...
//     mounts both and reads the ranges of each into its DATA.
//
// Exit status 0 when every step succeeded; otherwise 1, with the failed step on stderr.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "volume/exports.h"

namespace {

// The two volumes: drive letter, Orvik disk and command-line arguments.
struct Volume {
    char letter = 0;
    uint32_t device = 0;
    const char* image = nullptr;
    VolumeKey key;
    const char* data_file = nullptr;
    std::vector<uint8_t> data;  // the ranges' bytes, one after the other
};

struct Range {
    uint64_t offset;
    DWORD length;
};

[[noreturn]] void fail(const std::string& step) {
    std::fprintf(stderr, "orvik_wine_client: %s\n", step.c_str());
    std::exit(1);
}

bool parse_key(const char* hex, uint8_t* key) {
    if (std::strlen(hex) != 2 * wire::file_descriptor::kVolumeKeySize) return false;
    for (size_t i = 0; i < wire::file_descriptor::kVolumeKeySize; ++i) {
        unsigned value;
        if (std::sscanf(hex + 2 * i, "%2x", &value) != 1) return false;
        key[i] = static_cast<uint8_t>(value);
    }
    return true;
}

Range parse_range(const char* text) {
    unsigned long long offset, length;
    char end;
    if (std::sscanf(text, "%llu:%llu%c", &offset, &length, &end) != 2 || length == 0 ||
        length > 0x10000000)
        fail(std::string("bad range ") + text);
    return {offset, static_cast<DWORD>(length)};
}

std::vector<uint8_t> read_file(const char* path) {
    std::vector<uint8_t> data;
    FILE* file = std::fopen(path, "rb");
    if (!file) fail(std::string("cannot open ") + path);
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        data.insert(data.end(), chunk, chunk + n);
    std::fclose(file);
    return data;
}

void write_file(const char* path, const std::vector<uint8_t>& data) {
    FILE* file = std::fopen(path, "wb");
    if (!file || std::fwrite(data.data(), 1, data.size(), file) != data.size() ||
        std::fclose(file) != 0)
        fail(std::string("cannot write ") + path);
}

// The drive opened as the volume functions open it: unbuffered, so each transfer needs a
// sector-aligned buffer.
class Drive {
  public:
    explicit Drive(char letter) {
        const std::string path = std::string("\\\\.\\") + letter + ":";
        handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_NO_BUFFERING, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE)
            fail("CreateFile of " + path + ": error " + std::to_string(GetLastError()));
    }
    ~Drive() { CloseHandle(handle_); }
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    // One transfer of the range at its offset. The offset goes in the OVERLAPPED record, which a
    // synchronous handle takes as the transfer's position: Wine does not pass a device handle's
    // file position to the driver.
    void transfer(const Range& range, uint8_t* data, bool write) {
        void* buffer =
            VirtualAlloc(nullptr, range.length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!buffer) fail("VirtualAlloc");
        if (write) std::memcpy(buffer, data, range.length);
        OVERLAPPED position = {};
        position.Offset = static_cast<DWORD>(range.offset);
        position.OffsetHigh = static_cast<DWORD>(range.offset >> 32);
        DWORD done = 0;
        const BOOL ok = write ? WriteFile(handle_, buffer, range.length, &done, &position)
                              : ReadFile(handle_, buffer, range.length, &done, &position);
        const DWORD error = GetLastError();
        if (!write) std::memcpy(data, buffer, range.length);
        VirtualFree(buffer, 0, MEM_RELEASE);
        const std::string what = std::string(write ? "WriteFile" : "ReadFile") + " of " +
                                 std::to_string(range.length) + " bytes at " +
                                 std::to_string(range.offset);
        if (!ok) fail(what + ": error " + std::to_string(error));
        if (done != range.length) fail(what + ": " + std::to_string(done) + " bytes moved");
    }

  private:
    HANDLE handle_;
};

// Where each range's bytes start in a volume's data.
std::vector<size_t> starts(const std::vector<Range>& ranges) {
    std::vector<size_t> at;
    size_t total = 0;
    for (const Range& range : ranges) {
        at.push_back(total);
        total += range.length;
    }
    return at;
}

// Every range read again after all were written: a write that went astray, or under another key,
// shows here.
void check_read_back(Drive* drive, const std::vector<Range>& ranges, const Volume& volume) {
    const std::vector<size_t> at = starts(ranges);
    for (size_t i = 0; i < ranges.size(); ++i) {
        std::vector<uint8_t> back(ranges[i].length);
        drive->transfer(ranges[i], back.data(), false);
        if (std::memcmp(back.data(), volume.data.data() + at[i], ranges[i].length) != 0)
            fail(std::string("the range at ") + std::to_string(ranges[i].offset) + " of " +
                 volume.letter + ": reads back otherwise");
    }
}

void mount(const Volume& volume) {
    VolumeMountArgs args = {volume.image, volume.device, volume.letter};
    char text[512] = {};
    const uint32_t result = QeltMountVolume(&args, text, sizeof text, 1, volume.key.bytes);
    if (result != VOLUME_OK) fail("QeltMountVolume: " + std::to_string(result) + " " + text);
}

void dismount(const Volume& volume) {
    // Not forced: nothing else has the volume open, so the lock must succeed.
    VolumeDismountArgs args = {volume.letter, 0};
    char text[512] = {};
    const uint32_t result = QeltDismountVolume(&args, text, sizeof text);
    if (result != VOLUME_OK) fail("QeltDismountVolume: " + std::to_string(result) + " " + text);
}

// The volume's IMAGE KEYHEX DATA arguments.
void take_arguments(Volume* volume, char** argv) {
    volume->image = argv[0];
    if (!parse_key(argv[1], volume->key.bytes)) fail("bad key");
    volume->data_file = argv[2];
}

// Writes Q:'s first half of the ranges, mounts R:, then writes the rest of Q:'s and all of R:'s
// in turns; every range of both is then read back.
void write_volumes(Volume& q, Volume& r, const std::vector<Range>& ranges) {
    const std::vector<size_t> at = starts(ranges);
    const size_t half = ranges.size() / 2;
    mount(q);
    {
        Drive drive(q.letter);
        for (size_t i = 0; i < half; ++i) drive.transfer(ranges[i], q.data.data() + at[i], true);
    }
    mount(r);
    {
        Drive on_q(q.letter), on_r(r.letter);
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (i >= half) on_q.transfer(ranges[i], q.data.data() + at[i], true);
            on_r.transfer(ranges[i], r.data.data() + at[i], true);
        }
        check_read_back(&on_q, ranges, q);
        check_read_back(&on_r, ranges, r);
    }
    dismount(q);
    dismount(r);
}

void read_volumes(Volume& q, Volume& r, const std::vector<Range>& ranges) {
    const std::vector<size_t> at = starts(ranges);
    mount(q);
    mount(r);
    {
        Drive on_q(q.letter), on_r(r.letter);
        for (size_t i = 0; i < ranges.size(); ++i) {
            on_q.transfer(ranges[i], q.data.data() + at[i], false);
            on_r.transfer(ranges[i], r.data.data() + at[i], false);
        }
    }
    dismount(q);
    dismount(r);
    write_file(q.data_file, q.data);
    write_file(r.data_file, r.data);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 9)
        fail(
            "usage: orvik_wine_client write|read IMAGE_Q KEYHEX_Q DATA_Q IMAGE_R KEYHEX_R DATA_R "
            "OFFSET:LENGTH...");
    const std::string mode = argv[1];
    if (mode != "write" && mode != "read") fail("unknown mode " + mode);
    Volume q, r;
    q.letter = 'Q';
    q.device = 1;
    take_arguments(&q, argv + 2);
    r.letter = 'R';
    r.device = 2;
    take_arguments(&r, argv + 5);
    std::vector<Range> ranges;
    size_t total = 0;
    for (int i = 8; i < argc; ++i) {
        ranges.push_back(parse_range(argv[i]));
        total += ranges.back().length;
    }
    for (Volume* volume : {&q, &r}) {
        volume->data = mode == "write" ? read_file(volume->data_file) : std::vector<uint8_t>(total);
        if (volume->data.size() != total) fail("DATA does not hold the ranges' bytes");
    }
    if (mode == "write")
        write_volumes(q, r, ranges);
    else
        read_volumes(q, r, ranges);
    return 0;
}
