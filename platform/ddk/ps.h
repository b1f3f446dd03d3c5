// System threads; the calling process and what it queries of itself.
#pragma once

#include "platform/ddk/ke.h"

typedef VOID NTAPI KSTART_ROUTINE(PVOID StartContext);
typedef KSTART_ROUTINE* PKSTART_ROUTINE;

// The calling process, as a handle.
#define NtCurrentProcess() (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

typedef enum _PROCESSINFOCLASS { ProcessDeviceMap = 23 } PROCESSINFOCLASS;

// ProcessDeviceMap: queried, the drive letters the process sees (bit 0 for A:) and their types.
typedef struct _PROCESS_DEVICEMAP_INFORMATION {
    union {
        struct {
            HANDLE DirectoryHandle;
        } Set;
        struct {
            ULONG DriveMap;
            UCHAR DriveType[32];
        } Query;
    };
} PROCESS_DEVICEMAP_INFORMATION, *PPROCESS_DEVICEMAP_INFORMATION;
static_assert(sizeof(PROCESS_DEVICEMAP_INFORMATION{}.Query) == 36);

extern "C" {

// Starts a thread of the system process (ProcessHandle null) at StartRoutine; its handle, a
// kernel handle to a waitable thread object, goes to ThreadHandle. The thread starts at
// priority 8 and ends when the routine returns or calls PsTerminateSystemThread.
NTSTATUS NTAPI PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess,
                                    POBJECT_ATTRIBUTES ObjectAttributes, HANDLE ProcessHandle,
                                    PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                                    PVOID StartContext);
// Ends the calling system thread; it does not return to a system thread. Called by any other
// thread it returns STATUS_INVALID_PARAMETER.
NTSTATUS NTAPI PsTerminateSystemThread(NTSTATUS ExitStatus);

}  // extern "C"

#define PsGetCurrentThread() (reinterpret_cast<PETHREAD>(KeGetCurrentThread()))
