// SetupAPI device-interface lists: a list is a snapshot of the machine's interfaces of one class
// (platform/ntdll/device_interfaces.h), taken when it is created.
#include <cstring>

#include "platform/core/object.h"
#include "platform/core/trace.h"
#include "platform/ntdll/device_interfaces.h"

namespace {

// Holds one list handle's data: the class GUID the list was made for and the interfaces read for
// that class when the list was created. Enumeration indexes and the Reserved tags in
// SP_DEVICE_INTERFACE_DATA both refer to positions in interfaces.
class DeviceInfoList : public platform::Object {
  public:
    GUID class_guid{};
    std::vector<platform::DeviceInterface> interfaces;
};

// The index of an interface inside its list travels in SP_DEVICE_INTERFACE_DATA.Reserved, one
// above the index so that a zeroed record names nothing.
const platform::DeviceInterface* interface_of(const DeviceInfoList& list,
                                              const SP_DEVICE_INTERFACE_DATA* data) {
    // Reserved 0 (a zeroed record) and anything past the end name nothing. For example, Reserved 3
    // names interfaces[2], and in a list of two it gives null.
    if (data->Reserved == 0 || data->Reserved > list.interfaces.size()) return nullptr;
    return &list.interfaces[data->Reserved - 1];
}

// The bytes of the detail record that come before the path. Each detail call needs this many, plus
// the path, plus its terminator.
constexpr DWORD kDetailHeader = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

}  // namespace

using platform::handle_get;

// Only interface lists of one given class are built, with no enumerator, and DIGCF_ALLCLASSES is
// refused; any other mix fails with ERROR_INVALID_FLAGS. The parent window is ignored.
extern "C" HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* class_guid, LPCSTR enumerator,
                                                HWND parent, DWORD flags) {
    (void)parent;
    TRACE("setupapi", "SetupDiGetClassDevsA(%p, \"%s\", %#x)", static_cast<const void*>(class_guid),
          enumerator ? enumerator : "(null)", flags);
    if (!class_guid || !(flags & DIGCF_DEVICEINTERFACE) || (flags & DIGCF_ALLCLASSES) ||
        enumerator) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    // Every listed interface belongs to a present device, so DIGCF_PRESENT selects them all.
    auto list = std::make_shared<DeviceInfoList>();
    list->class_guid = *class_guid;
    list->interfaces = platform::device_interfaces(*class_guid);
    // The list lives behind the returned handle until SetupDiDestroyDeviceInfoList closes it.
    // Interfaces that appear later are not in it.
    return platform::handle_insert(std::move(list));
}

// A caller walks index 0, 1, 2 and so on until FALSE with ERROR_NO_MORE_ITEMS. Each success tags
// data so that SetupDiGetDeviceInterfaceDetailA can find the same entry again.
extern "C" BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA device,
                                                   const GUID* interface_guid, DWORD index,
                                                   PSP_DEVICE_INTERFACE_DATA data) {
    TRACE("setupapi", "SetupDiEnumDeviceInterfaces(%p, %p, %p, %u, %p)", handle,
          static_cast<void*>(device), static_cast<const void*>(interface_guid), index,
          static_cast<void*>(data));
    auto list = handle_get<DeviceInfoList>(handle);
    // A handle that is not a DeviceInfoList ends the call here.
    if (!list) return FALSE;
    if (device || !interface_guid) {
        // Enumeration within one device element is not provided.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // A GUID other than the list's class gets the same error as an index past the end, so the
    // caller's loop simply finds no interfaces.
    if (!(*interface_guid == list->class_guid) || index >= list->interfaces.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    const auto& entry = list->interfaces[index];
    // An entry can carry its own enumeration error. Only that index fails with it, so a caller can
    // go on with index + 1.
    if (entry.enum_error != 0) {
        SetLastError(entry.enum_error);
        return FALSE;
    }
    data->InterfaceClassGuid = entry.class_guid;
    data->Flags = SPINT_ACTIVE;
    // The tag is the index plus one: index 0 is stored as 1, which interface_of turns back into
    // interfaces[0].
    data->Reserved = index + 1;
    return TRUE;
}

// Meant to be called twice: first with a null detail and size 0 to learn the required size
// (ERROR_INSUFFICIENT_BUFFER), then with a buffer of that size.
extern "C" BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle,
                                                        PSP_DEVICE_INTERFACE_DATA data,
                                                        PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                                                        DWORD detail_size, PDWORD required_size,
                                                        PSP_DEVINFO_DATA device) {
    TRACE("setupapi", "SetupDiGetDeviceInterfaceDetailA(%p, %p, %p, %u, %p, %p)", handle,
          static_cast<void*>(data), static_cast<void*>(detail), detail_size,
          static_cast<void*>(required_size), static_cast<void*>(device));
    auto list = handle_get<DeviceInfoList>(handle);
    if (!list) return FALSE;
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    const auto* entry = interface_of(*list, data);
    if (!entry) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // For example, a 40-character path needs kDetailHeader + 41 bytes.
    DWORD needed = kDetailHeader + static_cast<DWORD>(entry->path.size()) + 1;
    // The size is written before any buffer check, so the sizing call and a too-small call both
    // get it.
    if (required_size) *required_size = needed;
    if (!detail) {
        // A null detail passed with a nonzero size is a bad buffer, not a request for the size.
        SetLastError(detail_size == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (detail_size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Every check comes before the first write, so a failed call changes neither detail nor
    // device.
    if (device && device->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // The path and its terminator go right after the header. This can run past sizeof(*detail),
    // which the detail_size check above allows for.
    std::memcpy(reinterpret_cast<char*>(detail) + kDetailHeader, entry->path.c_str(),
                entry->path.size() + 1);
    if (device) {
        device->ClassGuid = entry->class_guid;
        // The device element carries the same index-plus-one tag as the interface data.
        device->DevInst = static_cast<DWORD>(data->Reserved);
        device->Reserved = data->Reserved;
    }
    return TRUE;
}

extern "C" BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    TRACE("setupapi", "SetupDiDestroyDeviceInfoList(%p)", handle);
    // The type check refuses handles of other kinds before CloseHandle can release them.
    if (!handle_get<DeviceInfoList>(handle) || !CloseHandle(handle)) return FALSE;
    SetLastError(ERROR_SUCCESS);  // as Windows' SetupAPI leaves it after a success
    return TRUE;
}
