// SetupAPI's device-interface lists where no device is needed, as Windows keeps them. Runs against
// the Linux layer and, in the Windows build, against Wine's setupapi.
#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

// A class that no device has: the list ends at once, and destroying it, a success, leaves the last
// error at 0 (the enumeration's end is gone).
TEST(DeviceLists, AnEmptyListEndsAtOnceAndItsDestructionClearsTheLastError) {
    const GUID nobody = {
        0x6d1f4c1e, 0x2b7a, 0x4f0e, {0x9a, 0x51, 0x3c, 0x8e, 0x20, 0x7d, 0x41, 0xb6}};
    HDEVINFO list =
        SetupDiGetClassDevsA(&nobody, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &nobody, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace
