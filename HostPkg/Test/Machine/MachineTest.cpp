// The machine model through its hooks: the port bus and its devices, the
// debug port, the model processor and the breakpoint policy.
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <HostMachine.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Host::Machine;

// Remembers every access and answers reads with a value made of the port
// and the width, so a test sees both arrive.
class RecordingDevice final : public PortDevice {
 public:
  // The defaulted equality lets whole vectors of accesses be compared in one expectation. Reads
  // are stored with Value 0, since a read carries no data in.
  struct Access {
    UINT16 Port;
    UINT8 Width;
    UINT32 Value;
    bool operator==(const Access &) const = default;
  };
  UINT32 Read(UINT16 Port, UINT8 Width) override {
    Reads.push_back({Port, Width, 0});
    // Widths 1, 2 and 4 fit in the low four bits, so they do not mix with the shifted port. A
    // one-byte read of 0x71 gives 0xA5A50711, of which the caller keeps 0x11.
    return 0xA5A50000u | (UINT32)(Port << 4) | Width;
  }
  void Write(UINT16 Port, UINT8 Width, UINT32 Value) override {
    Writes.push_back({Port, Width, Value});
  }
  std::vector<Access> Reads, Writes;
};

class MachineTest : public ::testing::Test {
 protected:
  // The machine model is shared by the whole process, so it is reset on both sides of a test.
  // Otherwise a claim, an MSR or an assertion policy would carry over into the next one.
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
};

TEST_F(MachineTest, UnclaimedPortsReadAllOnesAndIgnoreWrites) {
  HostMachineIoWrite8(0x300, 0x12);
  EXPECT_EQ(HostMachineIoRead8(0x300), 0xFF);
  EXPECT_EQ(HostMachineIoRead16(0x300), 0xFFFF);
  EXPECT_EQ(HostMachineIoRead32(0x300), 0xFFFFFFFFu);
}

TEST_F(MachineTest, ADeviceSeesTheAccessesToItsPorts) {
  auto Device = std::make_shared<RecordingDevice>();
  ASSERT_TRUE(AttachPortDevice(0x70, 2, Device));
  HostMachineIoWrite8(0x70, 0x8F);
  // The claim covers 0x70 and 0x71, so this two-byte write runs past its end. It still reaches the
  // device whole, because the first port picks the device.
  HostMachineIoWrite16(0x71, 0x1234);
  HostMachineIoWrite32(0x70, 0xDEADBEEF);
  EXPECT_EQ(HostMachineIoRead8(0x71), (UINT8)((0x71 << 4) | 1));
  EXPECT_EQ(HostMachineIoRead16(0x70), (UINT16)((0x70 << 4) | 2));
  EXPECT_EQ(HostMachineIoRead32(0x70), 0xA5A50000u | (0x70 << 4) | 4);
  EXPECT_EQ(HostMachineIoRead8(0x72), 0xFF) << "outside the claim";
  std::vector<RecordingDevice::Access> Writes = {
      {0x70, 1, 0x8F}, {0x71, 2, 0x1234}, {0x70, 4, 0xDEADBEEF}};
  EXPECT_EQ(Device->Writes, Writes);
  EXPECT_EQ(Device->Reads.size(), 3u);

  // Detaching goes by the raw pointer. The test's own shared pointer keeps the device alive, so
  // its records stay readable.
  DetachPortDevice(Device.get());
  EXPECT_EQ(HostMachineIoRead8(0x70), 0xFF);
}

TEST_F(MachineTest, ClaimsMayNotOverlapOrPassTheLastPort) {
  auto A = std::make_shared<RecordingDevice>();
  auto B = std::make_shared<RecordingDevice>();
  ASSERT_TRUE(AttachPortDevice(0xCF8, 8, A));
  // The first claim holds 0xCF8 to 0xCFF, and this port lies inside it.
  EXPECT_FALSE(AttachPortDevice(0xCFC, 1, B));
  // Nine ports from 0xCF0 end at 0xCF8, one too many. The eight-port claim further down ends at
  // 0xCF7 and fits.
  EXPECT_FALSE(AttachPortDevice(0xCF0, 9, B));
  EXPECT_FALSE(AttachPortDevice(kDebugPort, 1, B)) << "the debug port is claimed from the start";
  EXPECT_FALSE(AttachPortDevice(0x100, 0, B));
  EXPECT_FALSE(AttachPortDevice(0xFFFF, 2, B));
  EXPECT_TRUE(AttachPortDevice(0xFFFF, 1, B));
  EXPECT_TRUE(AttachPortDevice(0xCF0, 8, B));
  // The port shifted by four and joined with the width is 0xFFFF1, cut to 0xF1 by the one-byte
  // read.
  EXPECT_EQ(HostMachineIoRead8(0xFFFF), (UINT8)((0xFFFF << 4) | 1));
}

TEST_F(MachineTest, TheDebugPortAnswersAndCollectsText) {
  EXPECT_EQ(HostMachineIoRead8(kDebugPort), kDebugPortPresent);
  for (char C : std::string("boot\n")) {
    HostMachineIoWrite8(kDebugPort, (UINT8)C);
  }
  // The upper bytes of a wider write belong to the ports above.
  HostMachineIoWrite16(kDebugPort, 0x4100 | 'x');
  // The 16-bit value was 0x4178: only its low byte, 'x', is collected, and the 'A' in the high
  // byte is not.
  EXPECT_EQ(DebugText(), "boot\nx");
  ClearDebugText();
  EXPECT_EQ(DebugText(), "");

  SetDebugPortAnswer(0xFF);
  EXPECT_EQ(HostMachineIoRead8(kDebugPort), 0xFF);
  Reset();
  EXPECT_EQ(HostMachineIoRead8(kDebugPort), kDebugPortPresent);
}

TEST_F(MachineTest, TheDebugLogMirrorsWholeLines) {
  std::string Path = ::testing::TempDir() + "machine-debug-log.txt";
  ASSERT_TRUE(SetDebugLog(Path));
  for (char C : std::string("one\ntwo")) {
    HostMachineIoWrite8(kDebugPort, (UINT8)C);
  }
  std::ifstream In(Path);
  std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // The file is read while the log is still set, so a finished line must be in it by then. "two"
  // has no newline yet and stays out.
  EXPECT_EQ(Text, "one\n");
  EXPECT_FALSE(SetDebugLog("/nonexistent-folder/log.txt"));
  std::remove(Path.c_str());
}

TEST_F(MachineTest, CpuidAnswersAsSetOrAsTheHost) {
  UINT32 Registers[4];
  HostMachineCpuid(0, 0, Registers);
  EXPECT_GE(Registers[0], 1u) << "the host's highest leaf";
  EXPECT_NE(Registers[1], 0u) << "the host's vendor";

  // The exact subleaf wins over kAnySubleaf even though the wildcard is set later. Subleaf 0
  // therefore gives 1, 2, 3, 4, and subleaf 1 falls through to the nines.
  SetCpuid(7, 0, {1, 2, 3, 4});
  SetCpuid(7, kAnySubleaf, {9, 9, 9, 9});
  HostMachineCpuid(7, 0, Registers);
  EXPECT_EQ(std::vector<UINT32>(Registers, Registers + 4), (std::vector<UINT32>{1, 2, 3, 4}));
  HostMachineCpuid(7, 1, Registers);
  EXPECT_EQ(Registers[0], 9u);
  Reset();
  HostMachineCpuid(7, 1, Registers);
  EXPECT_NE(Registers[0], 9u);
}

TEST_F(MachineTest, MsrsInterruptsAndHalt) {
  // The mask drops the twelve low flag bits and the upper half, leaving the page address to
  // compare.
  EXPECT_EQ(HostMachineReadMsr(0x1B) & 0xFFFFF000u, 0xFEE00000u) << "APIC base";
  EXPECT_NE(HostMachineReadMsr(0x1B) & (1u << 8), 0u) << "bootstrap processor";
  EXPECT_EQ(HostMachineReadMsr(0x277), 0u);
  HostMachineWriteMsr(0x277, 0x0007040600070406ULL);
  EXPECT_EQ(HostMachineReadMsr(0x277), 0x0007040600070406ULL);

  EXPECT_EQ(HostMachineGetInterruptState(), 1);
  HostMachineDisableInterrupts();
  EXPECT_EQ(HostMachineGetInterruptState(), 0);
  HostMachineEnableInterrupts();
  EXPECT_EQ(HostMachineGetInterruptState(), 1);

  // The modelled halt returns to its caller and is only counted, so two in a row can be run here.
  HostMachineHalt();
  HostMachineHalt();
  EXPECT_EQ(HaltCount(), 2u);
  Reset();
  EXPECT_EQ(HaltCount(), 0u);
  EXPECT_EQ(HostMachineReadMsr(0x277), 0u);
}

// This test has no fixture, so it calls Reset itself at the start and again as part of what it
// checks.
TEST(HostMachineIdtr, EachThreadHasItsOwnAndResetClearsThemAll) {
  Host::Machine::Reset();
  HostMachineWriteIdtr(0x1FF, 0x12340);
  uint16_t Limit = 0;
  uintptr_t Base = 0;
  // The thread writes Limit and Base by reference, so the join must come before they are read. It
  // should see the starting values, not the 0x1FF set above, and its own write must not show in
  // this thread.
  std::thread([&] {
    HostMachineReadIdtr(&Limit, &Base);
    HostMachineWriteIdtr(0xFF, 0x5000);
  }).join();
  EXPECT_EQ(Limit, 0xFFFF);
  EXPECT_EQ(Base, 0u);
  HostMachineReadIdtr(&Limit, &Base);
  EXPECT_EQ(Limit, 0x1FF);
  EXPECT_EQ(Base, 0x12340u);
  Host::Machine::Reset();
  HostMachineReadIdtr(&Limit, &Base);
  EXPECT_EQ(Limit, 0xFFFF);
  EXPECT_EQ(Base, 0u);
}

void WriteDebug(const std::string &Text) {
  for (char C : Text) {
    HostMachineIoWrite8(kDebugPort, (UINT8)C);
  }
}

TEST_F(MachineTest, UnderReturnABreakpointRecordsTheLastAssertionLine) {
  // Reset leaves the policy at stopping, as the next test relies on. Without this line the first
  // breakpoint would end the process.
  SetAssertPolicy(AssertPolicy::Return);
  WriteDebug("ASSERT a.c(1): first\n");
  WriteDebug("ASSERT_EFI_ERROR (Status = Not Found)\n");
  WriteDebug("ASSERT b.c(2): !EFI_ERROR (Status)\n");
  // The pending text is the latest assertion line without its newline. The breakpoint takes it,
  // which is why the second one finds nothing.
  EXPECT_EQ(PendingAssertion(), "ASSERT b.c(2): !EFI_ERROR (Status)");
  HostMachineBreakpoint();
  // A breakpoint with no new line since the last one has no text of its own.
  HostMachineBreakpoint();
  ASSERT_EQ(Assertions().size(), 2u);
  EXPECT_EQ(Assertions()[0], "ASSERT b.c(2): !EFI_ERROR (Status)");
  EXPECT_EQ(Assertions()[1], "breakpoint without an assertion line");
  EXPECT_EQ(PendingAssertion(), "");
  // Lines written by host code arm no alarm: only a PE image can spin.
  EXPECT_FALSE(AssertAlarmArmed());
}

TEST_F(MachineTest, UnderStopABreakpointEndsTheRunWithTheAssertion) {
  // The statement runs in a child process, so its exit does not end the test run. The pattern is
  // matched against the child's error output, hence the escaped parentheses.
  EXPECT_EXIT(
      {
        WriteDebug("ASSERT Lib/Debug.c(42): Length < 256\n");
        HostMachineBreakpoint();
      },
      ::testing::ExitedWithCode(Host::kExitAssertion), "ASSERT Lib/Debug.c\\(42\\): Length < 256");
}

}  // namespace
