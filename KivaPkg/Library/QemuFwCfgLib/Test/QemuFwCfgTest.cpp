// The fw_cfg client against a model of the device: probe, lookups with
// their bounds, flag files, both transfer roads and the DMA faults.
#include <Base.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/QemuFwCfgLib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FwCfgDevice.h"

namespace {

using namespace Host::Machine;

void SetSev(bool Active) {
  SetCpuid(0x80000000, kAnySubleaf, {0x8000001F, 0, 0, 0});
  SetCpuid(0x8000001F, kAnySubleaf, {Active ? BIT1 : 0u, 0, 0, 0});
  WriteMsr(0xC0010131, Active ? 1 : 0);
}

// A machine with no fw_cfg state left from the test before and SEV off.
void FreshMachine() {
  Host::ResetPlatform();
  SetAssertPolicy(AssertPolicy::Return);
  FwCfgResetState();
  SetSev(false);
}

void ClearMachine() {
  Host::ResetPlatform();
  FwCfgResetState();
}

class FwCfg : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    FreshMachine();
    Device.DmaOffered = GetParam();
    Device.Attach();
  }
  void TearDown() override { ClearMachine(); }
  FwCfgDevice Device;
};

TEST_P(FwCfg, ProbeChoosesTheRoadAndReadsBytesAlike) {
  ASSERT_TRUE(FwCfgProbe());
  EXPECT_EQ(FwCfgDmaIsPresent() != 0, GetParam());
  std::vector<UINT8> Data(300);
  for (size_t I = 0; I < Data.size(); I++) Data[I] = (UINT8)(I * 7 + 1);
  Device.AddFile("etc/e820", Data);
  UINT16 Item = 0;
  UINT64 Size = 0;
  ASSERT_EQ(FwCfgLookupFile("etc/e820", &Item, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 300u);
  std::vector<UINT8> Got(300, 0xEE);
  FwCfgSelect(Item);
  EXPECT_EQ(FwCfgReadData(Got.size(), Got.data()), EFI_SUCCESS);
  EXPECT_EQ(Got, Data);
  EXPECT_EQ(Device.DmaRequests != 0, GetParam());
  EXPECT_TRUE(Assertions().empty());
}

TEST_P(FwCfg, LookupFindsTheFirstOfTwoAndBoundsNames) {
  ASSERT_TRUE(FwCfgProbe());
  Device.AddFile("opt/a", {1});
  Device.AddFile("opt/a", {1, 2});
  // 56 characters: no room for the NUL, so it matches neither its full
  // name nor a prefix of it.
  std::string Long(56, 'x');
  Device.AddFile(Long, {9});
  Device.AddFile(Long.substr(0, 55), {8, 8});
  UINT16 Item;
  UINT64 Size;
  ASSERT_EQ(FwCfgLookupFile("opt/a", &Item, &Size), EFI_SUCCESS);
  EXPECT_EQ(Item, 0x20);
  EXPECT_EQ(Size, 1u);
  EXPECT_EQ(FwCfgLookupFile("opt/", &Item, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(FwCfgLookupFile(Long.c_str(), &Item, &Size), EFI_NOT_FOUND);
  ASSERT_EQ(FwCfgLookupFile(Long.substr(0, 55).c_str(), &Item, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(FwCfgLookupFile("etc/none", &Item, &Size), EFI_NOT_FOUND);
}

// A directory count no file key range can hold is refused before any entry
// is read, instead of walking 4 G entries of zeros.
TEST_P(FwCfg, DirectoryCountBoundedByTheFileKeys) {
  ASSERT_TRUE(FwCfgProbe());
  UINT16 Item;
  UINT64 Size;
  for (UINT32 Count : {0x3FE1u, 0xFFFFFFFFu}) {
    Device.UseRawDirectory = true;
    Device.RawDirectory = {(UINT8)(Count >> 24), (UINT8)(Count >> 16), (UINT8)(Count >> 8), (UINT8)Count};
    UINTN Before = Device.DataPortReads + Device.DmaRequests;
    EXPECT_EQ(FwCfgLookupFile("etc/e820", &Item, &Size), EFI_PROTOCOL_ERROR) << Count;
    EXPECT_LE(Device.DataPortReads + Device.DmaRequests - Before, 4u);
  }
  // The largest count allowed is walked (zeros past the item's end) and
  // simply finds nothing.
  Device.RawDirectory = {0, 0, 0x3F, 0xE0};
  EXPECT_EQ(FwCfgLookupFile("etc/e820", &Item, &Size), EFI_NOT_FOUND);
}

TEST_P(FwCfg, FlagFiles) {
  ASSERT_TRUE(FwCfgProbe());
  const struct {
    std::vector<UINT8> Bytes;
    EFI_STATUS Status;
    BOOLEAN Value;
  } Cases[] = {
      {{'1', '\r', '\n'}, EFI_SUCCESS, TRUE}, {{'y'}, EFI_SUCCESS, TRUE},
      {{'Y', '\n'}, EFI_SUCCESS, TRUE},       {{'n'}, EFI_SUCCESS, FALSE},
      {{'N'}, EFI_SUCCESS, FALSE},            {{'0', '\n'}, EFI_SUCCESS, FALSE},
      {{'1', '\n', '\n'}, EFI_PROTOCOL_ERROR, 7}, {{'1', '\r'}, EFI_PROTOCOL_ERROR, 7},
      {{'1', 'x', '\n'}, EFI_PROTOCOL_ERROR, 7},  {{'t'}, EFI_PROTOCOL_ERROR, 7},
      {{}, EFI_PROTOCOL_ERROR, 7},            {{'1', '\r', '\n', 0}, EFI_BAD_BUFFER_SIZE, 7},
  };
  for (const auto &Case : Cases) {
    Device.Files.clear();
    Device.AddFile("opt/kiva/PcdSetNxForStack", Case.Bytes);
    BOOLEAN Value = 7;
    EXPECT_EQ(FwCfgReadFlagFile("opt/kiva/PcdSetNxForStack", &Value), Case.Status) << Case.Bytes.size();
    EXPECT_EQ(Value, Case.Value) << Case.Bytes.size();
  }
  BOOLEAN Value = 7;
  EXPECT_EQ(FwCfgReadFlagFile("opt/kiva/PcdPropertiesTableEnable", &Value), EFI_NOT_FOUND);
  EXPECT_EQ(Value, 7);
}

INSTANTIATE_TEST_SUITE_P(Roads, FwCfg, ::testing::Values(false, true),
                         [](const auto &Info) { return Info.param ? "Dma" : "Port"; });

class FwCfgAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshMachine();
  }
  void TearDown() override { ClearMachine(); }
};

// Without the device the probe fails, lookups are unsupported and reads
// give zeros without touching a port.
TEST_F(FwCfgAlone, AbsentDeviceGivesZerosAndUnsupported) {
  EXPECT_FALSE(FwCfgProbe());
  EXPECT_FALSE(FwCfgIsPresent());
  UINT8 Bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(FwCfgReadData(sizeof(Bytes), Bytes), EFI_SUCCESS);
  EXPECT_EQ(Bytes[0] | Bytes[1] | Bytes[2] | Bytes[3], 0);
  UINT16 Item;
  UINT64 Size;
  EXPECT_EQ(FwCfgLookupFile("etc/e820", &Item, &Size), EFI_UNSUPPORTED);
  BOOLEAN Value;
  EXPECT_EQ(FwCfgReadFlagFile("opt/x", &Value), EFI_UNSUPPORTED);
}

TEST_F(FwCfgAlone, SevKeepsDmaOff) {
  FwCfgDevice Device;
  Device.Attach();
  SetSev(true);
  ASSERT_TRUE(FwCfgProbe());
  EXPECT_FALSE(FwCfgDmaIsPresent());
  Device.AddFile("opt/f", {'y'});
  BOOLEAN Value = FALSE;
  EXPECT_EQ(FwCfgReadFlagFile("opt/f", &Value), EFI_SUCCESS);
  EXPECT_TRUE(Value);
  EXPECT_EQ(Device.DmaRequests, 0u);
  EXPECT_NE(Host::Machine::DebugText().find("SEV: QemuFwCfg fallback to IO Port interface."), std::string::npos);
}

TEST_F(FwCfgAlone, ZeroByteDmaTouchesNoPort) {
  FwCfgDevice Device;
  Device.Attach();
  ASSERT_TRUE(FwCfgProbe());
  UINTN Before = Device.DataPortReads + Device.DmaRequests;
  EXPECT_EQ(FwCfgTransfer(0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Device.DataPortReads + Device.DmaRequests, Before);
}

// A device that never finishes a request, or reports an error, gives an
// error status and zeros, not a hung boot or a stop.
TEST_F(FwCfgAlone, StuckOrFailingDmaIsReported) {
  FwCfgDevice Device;
  Device.Attach();
  ASSERT_TRUE(FwCfgProbe());
  Device.AddFile("opt/f", {'y'});
  for (auto Fault : {FwCfgDevice::DmaFault::Stuck, FwCfgDevice::DmaFault::Error}) {
    Device.Fault = Fault;
    UINT8 Bytes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    FwCfgSelect(0x20);
    EXPECT_EQ(FwCfgReadData(sizeof(Bytes), Bytes),
              Fault == FwCfgDevice::DmaFault::Stuck ? EFI_TIMEOUT : EFI_DEVICE_ERROR);
    for (UINT8 B : Bytes) EXPECT_EQ(B, 0);
    UINT16 Item;
    UINT64 Size;
    EXPECT_TRUE(EFI_ERROR(FwCfgLookupFile("opt/f", &Item, &Size)));
    BOOLEAN Value = 7;
    EXPECT_TRUE(EFI_ERROR(FwCfgReadFlagFile("opt/f", &Value)));
    EXPECT_EQ(Value, 7);
  }
  EXPECT_TRUE(Assertions().empty());
}

}  // namespace
