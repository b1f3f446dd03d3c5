/*
 * Quick-formats the drive as NTFS by running FORMAT.com as a child process and waiting with no
 * time limit; only exit code 0 counts as success.
 */
#include <cstdio>

#include "volume/steps.h"

bool FormatDrive(char letter) {
    char command[256];
    std::snprintf(command, sizeof command, "FORMAT.com %c: /FS:NTFS /Q /Y", letter);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // With no application name, the program is looked up from the command line.
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = STILL_ACTIVE;  // nonzero should it not be read
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (exit_code == 0) return true;
    SetLastError(ERROR_UNRECOGNIZED_VOLUME);
    return false;
}
