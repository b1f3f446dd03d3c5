#include <cstdint>
#include <cstring>

#include "volume/steps.h"
#include "wire/orvik_interface.h"

namespace {

constexpr int kLockTries = 3;
constexpr DWORD kLockRetryMs = 1000;

// Whether target is the name of one of Orvik's disks as the mount step writes it: the prefix and
// a device number in decimal, nothing else.
bool written_as_orvik_disk(const char* target) {
    constexpr size_t kPrefixLength = sizeof wire::kOrvikDevicePrefix - 1;
    if (std::strncmp(target, wire::kOrvikDevicePrefix, kPrefixLength) != 0) return false;
    uint64_t number = 0;
    for (const char* digit = target + kPrefixLength; *digit >= '0' && *digit <= '9'; ++digit) {
        number = number * 10 + static_cast<uint64_t>(*digit - '0');
        if (number > UINT32_MAX) return false;
    }
    char written[wire::kOrvikDeviceNameUnits];
    wire::WriteOrvikDeviceName(written, static_cast<uint32_t>(number));
    return std::strcmp(written, target) == 0;
}

// Whether the letter names one of Orvik's disks (its newest definition does). When not, the last
// error says why: the query's own for a letter that names nothing, else ERROR_INVALID_FUNCTION,
// which any other device answers to the driver's close.
bool names_orvik_disk(const char* dos_name) {
    char targets[MAX_PATH];
    if (QueryDosDeviceA(dos_name, targets, sizeof targets) == 0) return false;
    if (written_as_orvik_disk(targets)) return true;
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
}

}  // namespace

bool Dismount(char letter, bool force, char* error_text, uint32_t error_text_size) {
    const DriveNames names = NamesOfDrive(letter);
    if (!names_orvik_disk(names.dos_name)) {
        ReportLastError("QueryDosDevice", names.dos_name, error_text, error_text_size);
        return false;
    }
    HANDLE drive = OpenDrive(names.drive_path);
    if (drive == INVALID_HANDLE_VALUE) {
        ReportLastError("CreateFile", names.drive_path, error_text, error_text_size);
        return false;
    }
    bool locked = false;
    for (int i = 0; i < kLockTries && !locked; ++i) {
        locked = LockVolume(drive);
        if (!locked) Sleep(kLockRetryMs);
    }
    if (!locked && !force) {
        ReportLastError("LockVolume", "Failed", error_text, error_text_size);
        CloseHandle(drive);
        return false;
    }
    DismountFileSystem(drive);
    UnmountDriverVolume(drive);
    if (locked) UnlockVolume(drive);
    CloseHandle(drive);

    if (!DefineDosDeviceA(DDD_REMOVE_DEFINITION, names.dos_name, nullptr)) {
        ReportLastError("DefineDosDevice", "Failed", error_text, error_text_size);
        return false;
    }
    SHChangeNotify(SHCNE_DRIVEREMOVED, SHCNF_PATHA, names.notify_path, nullptr);
    return true;
}

bool LockVolume(HANDLE handle) {
    return SendVolumeIoctl(handle, FSCTL_LOCK_VOLUME);
}

bool UnlockVolume(HANDLE handle) {
    return SendVolumeIoctl(handle, FSCTL_UNLOCK_VOLUME);
}

bool DismountFileSystem(HANDLE handle) {
    return SendVolumeIoctl(handle, FSCTL_DISMOUNT_VOLUME);
}
