// The refusals of the MP services' workers and their order, on a machine of
// four processors whose states a case sets.
#include <Base.h>
#include <Host/Machine.h>
#include <Library/MpInitLib.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Host::Machine;

// Calls the check functions directly, with no AP ever started, and compares the status they
// return. A case sets run states in Machine and the APIC base MSR, which decides whether the
// caller counts as the BSP. Several cases break two rules at once, so the status shows which rule
// is tested first.
VOID EFIAPI Nothing(VOID *) {}

// Bit 8 marks the BSP and bit 11 enables the APIC. The two values differ in bit 8 alone, so
// writing the other one moves the caller off the BSP without touching Data.
constexpr UINT64 kBspApicBase = 0xFEE00000ULL | (1u << 11) | (1u << 8);
constexpr UINT64 kApApicBase = 0xFEE00000ULL | (1u << 11);

struct Machine {
  explicit Machine(UINT32 Count, UINT32 Bsp = 0) : Info(Count), Runs(Count) {
    // Data points into this object's own vectors, so a copied Machine would still use the arrays
    // of the first.
    Data.CpuInfoInHob = Info.data();
    Data.RunStates = Runs.data();
    Data.CpuCount = Count;
    Data.MaxCpus = Count;
    Data.BspIndex = Bsp;
    // No signal word is assigned, so this machine suits checks but not a real start.
    for (AP_RUN_STATE &R : Runs) {
      R = {};
      LockInit(&R.RunLock);
    }
  }
  void State(UINTN N, UINT32 S) { SetRunState(&Runs[N], S); }
  std::vector<CPU_INFO_IN_HOB> Info;
  std::vector<AP_RUN_STATE> Runs;
  MP_INIT_DATA Data{};
};

class MpChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    WriteMsr(0x1B, kBspApicBase);
  }
  void TearDown() override { Reset(); }
};

TEST_F(MpChecksTest, RunOnProcessorsOrder) {
  Machine One(1);
  // TRUE leaves the BSP out, and a lone processor then has nobody to run the procedure.
  EXPECT_EQ(RunOnProcessorsCheck(&One.Data, Nothing, TRUE), EFI_NOT_STARTED);
  EXPECT_EQ(RunOnProcessorsCheck(&One.Data, nullptr, TRUE), EFI_NOT_STARTED) << "the count comes first";
  EXPECT_EQ(RunOnProcessorsCheck(&One.Data, Nothing, FALSE), EFI_SUCCESS) << "all processors: the BSP alone";

  Machine M(4);
  EXPECT_EQ(RunOnProcessorsCheck(&M.Data, Nothing, TRUE), EFI_SUCCESS);
  EXPECT_EQ(RunOnProcessorsCheck(&M.Data, nullptr, TRUE), EFI_INVALID_PARAMETER);
  WriteMsr(0x1B, kApApicBase);
  // Both the null procedure and the wrong processor apply here; the procedure is refused first.
  EXPECT_EQ(RunOnProcessorsCheck(&M.Data, nullptr, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RunOnProcessorsCheck(&M.Data, Nothing, TRUE), EFI_DEVICE_ERROR);
  WriteMsr(0x1B, kBspApicBase);
  // One busy AP is enough to refuse the whole request.
  M.State(2, CpuStateBusy);
  EXPECT_EQ(RunOnProcessorsCheck(&M.Data, Nothing, TRUE), EFI_NOT_READY);
  M.State(2, CpuStateDisabled);
  M.State(1, CpuStateDisabled);
  M.State(3, CpuStateDisabled);
  EXPECT_EQ(RunOnProcessorsCheck(&M.Data, Nothing, TRUE), EFI_NOT_STARTED);
  EXPECT_EQ(RunOnProcessorsCheck(&M.Data, Nothing, FALSE), EFI_SUCCESS);
  M.State(0, CpuStateBusy);  // the BSP's own state does not count
  // One AP that is not disabled is enough, even with 1 and 2 still off.
  M.State(3, CpuStateIdle);
  EXPECT_EQ(RunOnProcessorsCheck(&M.Data, Nothing, TRUE), EFI_SUCCESS);
}

TEST_F(MpChecksTest, OneApSwitchAndEnable) {
  struct Case {
    const char *What;
    UINTN Number;
    UINT32 TargetState;
    bool OnAp;
    // Disabling refuses a busy or ready AP, while enabling accepts either. A ready AP may take the
    // BSP role but not a new procedure.
    EFI_STATUS RunOne, Move, Disable, Enable;
  } Cases[] = {
      {"idle AP", 2, CpuStateIdle, false, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS},
      {"off the BSP", 2, CpuStateIdle, true, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {"no such number", 4, CpuStateIdle, false, EFI_NOT_FOUND, EFI_NOT_FOUND, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {"the BSP itself", 1, CpuStateIdle, false, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER,
       EFI_INVALID_PARAMETER},
      {"disabled AP", 2, CpuStateDisabled, false, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER, EFI_SUCCESS,
       EFI_SUCCESS},
      {"busy AP", 2, CpuStateBusy, false, EFI_NOT_READY, EFI_NOT_READY, EFI_NOT_READY, EFI_SUCCESS},
      {"AP told to start", 2, CpuStateReady, false, EFI_NOT_READY, EFI_SUCCESS, EFI_NOT_READY, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    // With the BSP at 1, a check that assumed processor 0 would fail. Number 4 is the first one
    // out of range.
    Machine M(4, /* Bsp */ 1);
    M.State(2, C.TargetState);
    // Written in every round, since the "off the BSP" case would otherwise carry over to the next.
    WriteMsr(0x1B, C.OnAp ? kApApicBase : kBspApicBase);
    EXPECT_EQ(RunOnOneApCheck(&M.Data, Nothing, C.Number), C.RunOne) << C.What;
    EXPECT_EQ(MoveBspRoleCheck(&M.Data, C.Number), C.Move) << C.What;
    EXPECT_EQ(SetApEnabledCheck(&M.Data, C.Number, FALSE), C.Disable) << C.What;
    EXPECT_EQ(SetApEnabledCheck(&M.Data, C.Number, TRUE), C.Enable) << C.What;
    EXPECT_EQ(M.Runs[2].RunState, C.TargetState) << "a check changes no state: " << C.What;
  }
  // The last case left the MSR at the BSP value, which these two calls rely on.
  Machine M(4, 1);
  EXPECT_EQ(RunOnOneApCheck(&M.Data, nullptr, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RunOnOneApCheck(&M.Data, nullptr, 7), EFI_NOT_FOUND) << "the number comes before the procedure";
}

}  // namespace
