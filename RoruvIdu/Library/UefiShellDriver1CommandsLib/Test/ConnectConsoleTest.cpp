// Console variables are the operating system's to write: connecting the
// consoles must refuse a variable that is not a well-formed device path
// before following any of it, and follow a good one to the device's driver.
#include <LibraryTest.h>

#include <Guid/Guids.h>
#include <Library/DevicePathLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>

#include <cstring>
#include <vector>

#include "Driver1Internal.h"

namespace {

EFI_GUID kConsolePathGuid = {0x6e2b1a40, 0x0c55, 0x4f3e, {0x8a, 0x11, 0x2d, 0x90, 0x5b, 0x3c, 0x71, 0x01}};

int gStarts = 0;
int gSupportedCalls = 0;

EFI_STATUS EFIAPI TestSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  gSupportedCalls++;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  return EFI_ERROR(gBS->HandleProtocol(Controller, (EFI_GUID *)&gEfiDevicePathProtocolGuid, (VOID **)&Path))
             ? EFI_UNSUPPORTED
             : EFI_SUCCESS;
}
EFI_STATUS EFIAPI TestStart(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  gStarts++;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TestStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) { return EFI_SUCCESS; }

// VenHw(kConsolePathGuid) then the end node.
std::vector<UINT8> ConsolePath() {
  std::vector<UINT8> Bytes(20 + 4);
  Bytes[0] = HARDWARE_DEVICE_PATH;
  Bytes[1] = HW_VENDOR_DP;
  Bytes[2] = 20;
  std::memcpy(&Bytes[4], &kConsolePathGuid, sizeof(EFI_GUID));
  Bytes[20] = 0x7F;
  Bytes[21] = 0xFF;
  Bytes[22] = 4;
  return Bytes;
}

class ConnectConsoleTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    gImageHandle = nullptr;
    ASSERT_EQ(DevicePathLibConstructor(nullptr, gST), EFI_SUCCESS);
    gStarts = 0;
    gSupportedCalls = 0;
    Path = ConsolePath();
    ASSERT_EQ(gBS->InstallProtocolInterface(&Device, (EFI_GUID *)&gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                            Path.data()),
              EFI_SUCCESS);
    Binding = {TestSupported, TestStart, TestStop, 0x10, nullptr, nullptr};
    ASSERT_EQ(gBS->InstallProtocolInterface(&Driver, (EFI_GUID *)&gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Binding),
              EFI_SUCCESS);
    Binding.ImageHandle = Driver;
    Binding.DriverBindingHandle = Driver;
  }

  EFI_STATUS SetConOut(const std::vector<UINT8> &Bytes) {
    return gRT->SetVariable((CHAR16 *)u"ConOut", (EFI_GUID *)&gEfiGlobalVariableGuid,
                            EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Bytes.size(),
                            (VOID *)Bytes.data());
  }

  std::vector<UINT8> Path;
  EFI_HANDLE Device = nullptr;
  EFI_HANDLE Driver = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
};

TEST_F(ConnectConsoleTest, AWellFormedPathConnectsItsDevice) {
  ASSERT_EQ(SetConOut(ConsolePath()), EFI_SUCCESS);
  EXPECT_EQ(ConnectConsoleVariable(u"ConOut"), EFI_SUCCESS);
  EXPECT_EQ(gStarts, 1);
}

TEST_F(ConnectConsoleTest, AMissingVariableIsNotFound) {
  EXPECT_EQ(ConnectConsoleVariable(u"ConOut"), EFI_NOT_FOUND);
  EXPECT_EQ(gSupportedCalls, 0);
}

// Each a mutation of the good path that a walk must not follow: it would
// loop on a short node or read past the variable's bytes.
TEST_F(ConnectConsoleTest, AMalformedPathIsRefusedBeforeAnyConnect) {
  struct Case {
    const char *What;
    std::vector<UINT8> Bytes;
  };
  std::vector<Case> Cases;
  std::vector<UINT8> Bytes = ConsolePath();
  Bytes[2] = 0;  // a zero-length first node
  Cases.push_back({"zero-length node", Bytes});
  Bytes = ConsolePath();
  Bytes[2] = 2;  // shorter than a node header
  Cases.push_back({"node shorter than its header", Bytes});
  Bytes = ConsolePath();
  Bytes[2] = 200;  // runs past the variable
  Cases.push_back({"node past the end", Bytes});
  Bytes = ConsolePath();
  Bytes.resize(20);  // no end node
  Cases.push_back({"no end node", Bytes});
  Bytes = ConsolePath();
  Bytes[22] = 40;  // the end node claims bytes that are not there
  Cases.push_back({"end node past the end", Bytes});
  for (const Case &Each : Cases) {
    ASSERT_EQ(SetConOut(Each.Bytes), EFI_SUCCESS) << Each.What;
    EXPECT_EQ(ConnectConsoleVariable(u"ConOut"), EFI_VOLUME_CORRUPTED) << Each.What;
    EXPECT_EQ(gSupportedCalls, 0) << Each.What;
    EXPECT_EQ(gStarts, 0) << Each.What;
  }
}

}  // namespace
