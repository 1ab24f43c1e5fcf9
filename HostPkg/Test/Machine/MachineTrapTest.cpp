// The trap: a PE32+ image executes real privileged instructions in this
// process, and their effects show in the machine model.
#include <Host/Images.h>
#include <Host/Machine.h>
#include <Host/Platform.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "MachineTrapFixture.h"

namespace {

using namespace Host::Machine;

class ScriptedDevice final : public PortDevice {
 public:
  UINT32 Read(UINT16 Port, UINT8 Width) override {
    Reads.push_back(Port);
    return Port == 0x84 ? 0xCAFEF00D : Next++;
  }
  void Write(UINT16 Port, UINT8 Width, UINT32 Value) override {
    Writes.push_back({Port, Width, Value});
  }
  struct Access {
    UINT16 Port;
    UINT8 Width;
    UINT32 Value;
    bool operator==(const Access &) const = default;
  };
  std::vector<UINT16> Reads;
  std::vector<Access> Writes;
  UINT32 Next = 0x7701;
};

using TrapEntry = UINTN(EFIAPI *)(TrapResults *, VOID *);

class MachineTrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    // The alarm runs on real time: a slow machine must not see it end a
    // test that leaves it armed. The test that waits for it shortens it.
    SetAssertAlarmDelay(60 * 60 * 1000);
    std::ifstream In(std::string(IMAGE_FIXTURE_DIR) + "/TrapFixtureX64.efi", std::ios::binary);
    std::vector<UINT8> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    Host::Pe::CheckResult Result =
        Host::Pe::Load(File.data(), File.size(), EFI_IMAGE_MACHINE_X64, Image);
    ASSERT_EQ(Result.Status, EFI_SUCCESS) << Host::Pe::ProblemText(Result.Why);
    AddImageRange(Image.Base(), Image.Size(), "TrapFixtureX64.efi");
    Entry = (TrapEntry)Image.EntryPoint();
    ASSERT_TRUE(AttachPortDevice(0x80, 8, Device));
    ASSERT_TRUE(AttachPortDevice(0x510, 2, Device));
  }
  void TearDown() override { Reset(); }

  UINTN Run(TrapOp Op, UINT64 BadAddress = 0) {
    Results = {};
    Results.Op = Op;
    Results.BadAddress = BadAddress;
    return Entry(&Results, nullptr);
  }

  Host::Pe::Image Image;
  TrapEntry Entry = nullptr;
  std::shared_ptr<ScriptedDevice> Device = std::make_shared<ScriptedDevice>();
  TrapResults Results = {};
};

TEST_F(MachineTrapTest, PrivilegedInstructionsOfAnImageReachTheModel) {
  SetAssertPolicy(AssertPolicy::Return);
  ASSERT_EQ(Run(TrapOp::Everything), kTrapDone);

  // out, in and rep outsb on the debug port.
  EXPECT_EQ(Results.DebugAnswer, kDebugPortPresent);
  EXPECT_EQ(DebugText(), "Hello\nASSERT Fixture.c(7): Trap\n");
  EXPECT_EQ(Results.SourceAdvance, 5u);
  EXPECT_EQ(Results.CountAfter, 0u);

  // rdmsr of the model's APIC base; wrmsr into the model.
  EXPECT_EQ(Results.ApicBase, ReadMsr(0x1B));
  EXPECT_EQ(ReadMsr(0x8B), 0x5566778811223344ULL);

  // The immediate and 16-bit forms, and what each leaves in RAX.
  EXPECT_EQ(Results.Imm32Rax, 0xCAFEF00Du);
  EXPECT_EQ(Results.Byte8Rax, 0x1122334455667701ULL);
  std::vector<ScriptedDevice::Access> Writes = {{0x80, 1, 0x5A}, {0x510, 2, 0xBEEF}};
  EXPECT_EQ(Device->Writes, Writes);

  // rep insw with the direction flag set fills the words from the top.
  EXPECT_EQ(Results.Words[2], 0x7702);
  EXPECT_EQ(Results.Words[1], 0x7703);
  EXPECT_EQ(Results.Words[0], 0x7704);
  EXPECT_EQ(Results.DestinationAfter, (UINT64)(UINTN)&Results.Words[0] - 2);

  EXPECT_FALSE(InterruptsEnabled());
  EXPECT_EQ(HaltCount(), 1u);

  // int3 after the assertion line: recorded, and the image went on.
  ASSERT_EQ(Assertions().size(), 1u);
  EXPECT_EQ(Assertions()[0], "ASSERT Fixture.c(7): Trap");
  EXPECT_EQ(Results.AfterBreakpoint, 1);
  EXPECT_FALSE(AssertAlarmArmed());
}

TEST_F(MachineTrapTest, AnAssertionLineFromAnImageArmsTheAlarm) {
  EXPECT_EQ(Run(TrapOp::AssertAndReturn), kTrapDone);
  EXPECT_TRUE(AssertAlarmArmed());
  Reset();
  EXPECT_FALSE(AssertAlarmArmed());
}

TEST_F(MachineTrapTest, AnImageThatSpinsAfterAnAssertionIsStopped) {
  SetAssertPolicy(AssertPolicy::Return);
  SetAssertAlarmDelay(20);
  EXPECT_EXIT(Run(TrapOp::AssertAndSpin), ::testing::ExitedWithCode(Host::kExitAssertion),
              "ASSERT Fixture.c\\(7\\): Trap .the image stopped without a breakpoint");
}

TEST_F(MachineTrapTest, UnderStopABreakpointInAnImageEndsTheRun) {
  EXPECT_EXIT(Run(TrapOp::Breakpoint), ::testing::ExitedWithCode(Host::kExitAssertion),
              "breakpoint without an assertion line");
}

TEST_F(MachineTrapTest, OtherFaultsInAnImageEndTheRunWithAReport) {
  EXPECT_EXIT(Run(TrapOp::ControlRegister), ::testing::ExitedWithCode(Host::kExitFault),
              "fault in image TrapFixtureX64.efi at offset 0x[0-9a-f]+ .*not an instruction the "
              "platform carries out; bytes: 0f 20 c0");
  EXPECT_EXIT(Run(TrapOp::NullWrite, 8), ::testing::ExitedWithCode(Host::kExitFault),
              "fault in image TrapFixtureX64.efi .*SIGSEGV, address 0x8.*the image faulted");
  EXPECT_EXIT(Run(TrapOp::BadString, 16), ::testing::ExitedWithCode(Host::kExitFault),
              "string I/O through memory the image cannot reach; bytes: f3 6e");
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
TEST_F(MachineTrapTest, AFaultInHostCodeStillReachesTheSanitizer) {
  EXPECT_DEATH(
      {
        volatile int *Nowhere = nullptr;
        *Nowhere = 1;
      },
      "AddressSanitizer: SEGV");
}
#endif
#endif

}  // namespace
