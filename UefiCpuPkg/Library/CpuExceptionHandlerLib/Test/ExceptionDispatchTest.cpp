// The handlers' set-up in an emulated IDT and the dispatch of synthetic
// exceptions: which gates lead to the stubs, how the common entry finds its
// data, the hook sequences, a registered handler, and the fatal stop.
#include <Base.h>
#include <Host/Machine.h>
#include <Library/CpuExceptionHandlerLib.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakePeiServices.h"
#include "SerialPort.h"

namespace {

using namespace Host::Machine;

std::jmp_buf gHalted;
void LeaveHalt() { std::longjmp(gHalted, 1); }

#if defined(__x86_64__)
UINTN &Ip(EXCEPTION_CONTEXT &C) { return *(UINTN *)&C.Rip; }
UINTN &Flags(EXCEPTION_CONTEXT &C) { return *(UINTN *)&C.Rflags; }
#else
UINTN &Ip(EXCEPTION_CONTEXT &C) { return *(UINTN *)&C.Eip; }
UINTN &Flags(EXCEPTION_CONTEXT &C) { return *(UINTN *)&C.Eflags; }
#endif

// The smallest image the report's search accepts: a DOS header leading to
// a PE signature and an optional header without directories. Faulting
// addresses in tests lie inside it, so the search ends there.
struct TinyImage {
  alignas(16) UINT8 Bytes[0x400] = {};
  TinyImage() {
    Bytes[0] = 'M';
    Bytes[1] = 'Z';
    Bytes[0x3C] = 0x40;
    std::memcpy(Bytes + 0x40, "PE\0\0", 4);
    Bytes[0x40 + 24] = 0x0B;
    Bytes[0x40 + 25] = 0x02;
  }
  UINTN Inside() const { return (UINTN)Bytes + 0x200; }
};

UINTN StubTarget(UINTN Stub) {
  UINTN Target = 0;
  std::memcpy(&Target, (const void *)(Stub + EXCEPTION_STUB_TARGET_OFFSET), sizeof(UINTN));
  return Target;
}

class ExceptionDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    Serial = std::make_shared<SerialPort>();
    ASSERT_TRUE(AttachPortDevice(0x3F8, 8, Serial));
    Pei = std::make_unique<FakePeiServices>(65536);
    ExceptionStubTemplates(&Map);
    Gates = (EXCEPTION_GATE *)Pei->IdtBase();
    // What the phase before left: every gate at its own old handler.
    for (UINTN V = 0; V < EXCEPTION_VECTOR_COUNT; V++) {
      SetGate(V, OldHandler(V));
    }
    std::memset(&Context, 0, sizeof(Context));
    Ip(Context) = Image.Inside();
  }
  void TearDown() override {
    SetHaltHook(nullptr);
    Pei.reset();
    Reset();
  }
  static UINTN OldHandler(UINTN V) { return 0x7000 + V * 0x10; }
  void SetGate(UINTN V, UINTN Target) {
    Gates[V] = {};
    Gates[V].OffsetLow = (UINT16)Target;
    Gates[V].OffsetHigh = (UINT16)(Target >> 16);
    Gates[V].Selector = 0x10;
    Gates[V].GateType = EXCEPTION_GATE_INTERRUPT;
  }
  // Runs the dispatch; Halted says whether the processor stopped.
  UINTN Dispatch(UINTN Vector, UINT32 ApicId, bool *Halted) {
    SetHaltHook(LeaveHalt);
    *Halted = false;
    UINTN Chain = 0;
    if (setjmp(gHalted) == 0) {
      Chain = ExceptionDispatchWith(Vector, &Context, ExceptionHandlerDataOfIdt(), ApicId);
    } else {
      *Halted = true;
    }
    SetHaltHook(nullptr);
    return Chain;
  }
  std::shared_ptr<SerialPort> Serial;
  std::unique_ptr<FakePeiServices> Pei;
  EXCEPTION_STUB_TEMPLATE_MAP Map;
  EXCEPTION_GATE *Gates;
  EXCEPTION_CONTEXT Context;
  TinyImage Image;
};

TEST_F(ExceptionDispatchTest, InstallPointsEveryGateAtItsStubAndEntryZeroAtTheDataCopy) {
  ASSERT_EQ(InstallExceptionStubs(nullptr), EFI_SUCCESS);
  EXCEPTION_HANDLER_DATA *Data = ExceptionHandlerDataOfIdt();
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data->IdtSlots, 32u);
  EXPECT_EQ(Data->DisplayLock, SPIN_LOCK_RELEASED);
  EXPECT_EQ(Data->ExternalHandlers, nullptr);
  for (UINTN V = 1; V < EXCEPTION_VECTOR_COUNT; V++) {
    SCOPED_TRACE(V);
    EXPECT_EQ(ExceptionGateTarget(&Gates[V]), Map.ExceptionStart + V * Map.ExceptionStubHeaderSize);
    EXPECT_EQ(Gates[V].Selector, 0x38);
    EXPECT_EQ(Gates[V].GateType, EXCEPTION_GATE_INTERRUPT);
    EXPECT_EQ(StubTarget(Map.ExceptionStart + V * Map.ExceptionStubHeaderSize), Map.CommonEntry);
    EXPECT_EQ(Data->ReservedVectors[V].Attribute, EXCEPTION_HANDOFF_NONE);
  }
  // Entry 0 runs a copy of vector 0's stub with the data pointer behind it.
  auto *Stub0 = (const EXCEPTION0_STUB_HEADER *)ExceptionGateTarget(&Gates[0]);
  EXPECT_EQ(std::memcmp(Stub0->Stub, (const void *)Map.ExceptionStart, Map.ExceptionStubHeaderSize), 0);
  EXPECT_EQ(Stub0->Stub[EXCEPTION_STUB_VECTOR_OFFSET], 0);
  EXPECT_EQ(StubTarget((UINTN)Stub0->Stub), Map.CommonEntry);
  EXPECT_EQ(Stub0->Data, Data);
}

TEST_F(ExceptionDispatchTest, HandoffKeepsChainsAndRefuses) {
  const EXCEPTION_VECTOR_HANDOFF Table[] = {
      {5, EXCEPTION_HANDOFF_HOOK, {}},
      {3, EXCEPTION_HANDOFF_HOOK_BEFORE, {}},
      {14, EXCEPTION_HANDOFF_HOOK_AFTER, {}},
      {40, EXCEPTION_HANDOFF_HOOK_BEFORE, {}},
      {0, EXCEPTION_HANDOFF_END, {}},
  };
  ASSERT_EQ(InstallExceptionStubs(Table), EFI_SUCCESS);
  EXCEPTION_HANDLER_DATA *Data = ExceptionHandlerDataOfIdt();
  EXPECT_EQ(ExceptionGateTarget(&Gates[5]), OldHandler(5));
  EXPECT_EQ(Gates[5].Selector, 0x38) << "a kept vector keeps its handler, not the old code segment";
  EXPECT_EQ(ExceptionGateTarget(&Gates[3]), Map.ExceptionStart + 3 * Map.ExceptionStubHeaderSize);
  EXPECT_EQ(Data->ReservedVectors[3].OldHandler, OldHandler(3));
  EXPECT_EQ(Data->ReservedVectors[14].OldHandler, OldHandler(14));
  EXPECT_EQ(Data->ReservedVectors[14].Lock, SPIN_LOCK_RELEASED);
  const UINT8 *After = Data->ReservedVectors[14].HookAfterStub;
  EXPECT_EQ(After[EXCEPTION_STUB_VECTOR_OFFSET], 14);
  EXPECT_EQ(StubTarget((UINTN)After), Map.HookAfterEntry);
  // A vector without an entry keeps the fill of its record.
  EXPECT_EQ(Data->ReservedVectors[6].OldHandler, ~(UINTN)0);

  // A bad attribute anywhere leaves every gate as it was.
  for (UINTN V = 0; V < EXCEPTION_VECTOR_COUNT; V++) {
    SetGate(V, OldHandler(V));
  }
  std::vector<UINT8> Before(Pei->IdtBase(), Pei->IdtBase() + 32 * sizeof(EXCEPTION_GATE));
  const EXCEPTION_VECTOR_HANDOFF Bad[] = {
      {3, EXCEPTION_HANDOFF_HOOK_BEFORE, {}}, {4, 3, {}}, {0, EXCEPTION_HANDOFF_END, {}}};
  EXPECT_EQ(InstallExceptionStubs(Bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(std::vector<UINT8>(Pei->IdtBase(), Pei->IdtBase() + Before.size()), Before);
}

// The live IDT's limit decides how many gates are set, counted in this
// width's gates; one too small for a single gate is left alone.
TEST_F(ExceptionDispatchTest, InstallStaysInsideTheIdtLimit) {
  struct Case {
    UINT16 Limit;
    UINTN Slots;
  };
  const Case Cases[] = {
      {(UINT16)(16 * sizeof(EXCEPTION_GATE) - 1), 16},
      {(UINT16)(32 * sizeof(EXCEPTION_GATE) - 1), 32},
      {(UINT16)(sizeof(EXCEPTION_GATE) - 2), 0},
      {0xFF, 0x100 / sizeof(EXCEPTION_GATE)},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Limit);
    for (UINTN V = 0; V < EXCEPTION_VECTOR_COUNT; V++) {
      SetGate(V, OldHandler(V));
    }
    IA32_DESCRIPTOR Idtr = {C.Limit, (UINTN)Pei->IdtBase()};
    AsmWriteIdtr(&Idtr);
    ASSERT_EQ(InstallExceptionStubs(nullptr), EFI_SUCCESS);
    for (UINTN V = C.Slots; V < EXCEPTION_VECTOR_COUNT; V++) {
      EXPECT_EQ(ExceptionGateTarget(&Gates[V]), OldHandler(V)) << V;
    }
    if (C.Slots > 1) {
      EXPECT_EQ(ExceptionGateTarget(&Gates[C.Slots - 1]),
                Map.ExceptionStart + (C.Slots - 1) * Map.ExceptionStubHeaderSize);
      EXPECT_EQ(ExceptionHandlerDataOfIdt()->IdtSlots, C.Slots);
    }
  }
}

// Entry 0 carries the data pointer even when vector 0 is kept; its copy
// then leads to the kept handler.
TEST_F(ExceptionDispatchTest, KeptVectorZeroStillReachesItsHandler) {
  const EXCEPTION_VECTOR_HANDOFF Table[] = {{0, EXCEPTION_HANDOFF_HOOK, {}}, {0, EXCEPTION_HANDOFF_END, {}}};
  ASSERT_EQ(InstallExceptionStubs(Table), EFI_SUCCESS);
  auto *Stub0 = (const EXCEPTION0_STUB_HEADER *)ExceptionGateTarget(&Gates[0]);
  EXPECT_EQ(Stub0->Data, ExceptionHandlerDataOfIdt());
  EXPECT_EQ(Gates[0].Selector, 0x38) << "entry 0 leads to this phase's copy, in this code segment";
#if defined(__x86_64__)
  const UINT8 Jump[] = {0xFF, 0x25, 0, 0, 0, 0};
  UINT64 Target = 0;
#else
  const UINT8 Jump[] = {0x68};
  UINT32 Target = 0;
  EXPECT_EQ(Stub0->Stub[5], 0xC3);
#endif
  EXPECT_EQ(std::memcmp(Stub0->Stub, Jump, sizeof(Jump)), 0);
  std::memcpy(&Target, Stub0->Stub + sizeof(Jump), sizeof(Target));
  EXPECT_EQ(Target, OldHandler(0));
}

// Another processor's IDT points at the same stubs and records; the
// previous handlers stay those of the first IDT.
TEST_F(ExceptionDispatchTest, SecondIdtSharesTheHandlers) {
  const EXCEPTION_VECTOR_HANDOFF Table[] = {{3, EXCEPTION_HANDOFF_HOOK_BEFORE, {}}, {0, EXCEPTION_HANDOFF_END, {}}};
  ASSERT_EQ(InstallExceptionStubs(Table), EFI_SUCCESS);
  EXCEPTION_HANDLER_DATA *Data = ExceptionHandlerDataOfIdt();
  auto *Stub0 = (EXCEPTION0_STUB_HEADER *)ExceptionGateTarget(&Gates[0]);
  std::vector<EXCEPTION_GATE> Other(16);
  for (UINTN V = 0; V < Other.size(); V++) {
    Other[V] = Gates[V];
  }
  IA32_DESCRIPTOR Idtr = {(UINT16)(Other.size() * sizeof(EXCEPTION_GATE) - 1), (UINTN)Other.data()};
  EXPECT_EQ(ExceptionStubsAttach(&Idtr, Data, Stub0), 16u);
  EXPECT_EQ(ExceptionGateTarget(&Other[0]), (UINTN)Stub0->Stub);
  EXPECT_EQ(ExceptionGateTarget(&Other[3]), Map.ExceptionStart + 3 * Map.ExceptionStubHeaderSize);
  EXPECT_EQ(Data->ReservedVectors[3].OldHandler, OldHandler(3));
}

TEST_F(ExceptionDispatchTest, FatalVectorReportsAndStops) {
  ASSERT_EQ(InstallExceptionStubs(nullptr), EFI_SUCCESS);
  bool Halted = false;
  EXPECT_EQ(Dispatch(6, 3, &Halted), 0u);
  EXPECT_TRUE(Halted);
  EXPECT_NE(Serial->Text.find("Exception Type - 06(#UD - Invalid Opcode)  CPU Apic ID - 00000003 !!!!"),
            std::string::npos)
      << Serial->Text;
  EXPECT_NE(Serial->Text.find("!!!! Find image based on IP(0x"), std::string::npos);
  // The display lock is free for the next processor.
  EXPECT_EQ(ExceptionHandlerDataOfIdt()->DisplayLock, SPIN_LOCK_RELEASED);
}

TEST_F(ExceptionDispatchTest, VectorsAbove31ReturnSilently) {
  ASSERT_EQ(InstallExceptionStubs(nullptr), EFI_SUCCESS);
  bool Halted = false;
  EXPECT_EQ(Dispatch(0x40, 0, &Halted), 0u);
  EXPECT_FALSE(Halted);
  EXPECT_EQ(Serial->Text, "");
}

TEST_F(ExceptionDispatchTest, HookBeforeReportsThenChains) {
  const EXCEPTION_VECTOR_HANDOFF Table[] = {{3, EXCEPTION_HANDOFF_HOOK_BEFORE, {}}, {0, EXCEPTION_HANDOFF_END, {}}};
  ASSERT_EQ(InstallExceptionStubs(Table), EFI_SUCCESS);
  bool Halted = false;
  EXPECT_EQ(Dispatch(3, 0, &Halted), OldHandler(3));
  EXPECT_FALSE(Halted);
  EXPECT_NE(Serial->Text.find("03(#BP - Breakpoint)"), std::string::npos);
}

EXCEPTION_CONTEXT *gSeen;
UINTN gSeenVector;
VOID EFIAPI Registered(UINTN ExceptionType, EXCEPTION_CONTEXT *SystemContext) {
  gSeenVector = ExceptionType;
  gSeen = SystemContext;
}

TEST_F(ExceptionDispatchTest, RegisteredHandlerRunsInPlaceOfTheReport) {
  ASSERT_EQ(InstallExceptionStubs(nullptr), EFI_SUCCESS);
  EXCEPTION_EXTERNAL_HANDLER Handlers[EXCEPTION_VECTOR_COUNT] = {};
  Handlers[13] = Registered;
  ExceptionHandlerDataOfIdt()->ExternalHandlers = Handlers;
  bool Halted = false;
  EXPECT_EQ(Dispatch(13, 0, &Halted), 0u);
  EXPECT_FALSE(Halted);
  EXPECT_EQ(gSeenVector, 13u);
  EXPECT_EQ(gSeen, &Context);
  EXPECT_EQ(Serial->Text, "");
}

// The previous handler runs first and comes back through the record's stub;
// only then is the exception reported, with the context it interrupted.
TEST_F(ExceptionDispatchTest, HookAfterRunsThePreviousHandlerFirst) {
  const EXCEPTION_VECTOR_HANDOFF Table[] = {{14, EXCEPTION_HANDOFF_HOOK_AFTER, {}}, {0, EXCEPTION_HANDOFF_END, {}}};
  ASSERT_EQ(InstallExceptionStubs(Table), EFI_SUCCESS);
  RESERVED_VECTOR_DATA &R = ExceptionHandlerDataOfIdt()->ReservedVectors[14];
  UINTN Interrupted = Ip(Context);
  Flags(Context) = 0x202;
  Context.ExceptionData = 2;
  bool Halted = false;
  EXPECT_EQ(Dispatch(14, 5, &Halted), OldHandler(14));
  EXPECT_FALSE(Halted);
  EXPECT_EQ(Serial->Text, "");
  EXPECT_EQ(Ip(Context), (UINTN)R.HookAfterStub);
  EXPECT_EQ(Flags(Context) & 0x200, 0u);
  EXPECT_EQ(R.Lock, SPIN_LOCK_ACQUIRED);

  // Back through the stub: no error code this time, the same processor.
  Context.ExceptionData = 0;
  EXPECT_EQ(Dispatch(14, 5, &Halted), 0u);
  EXPECT_TRUE(Halted);
  EXPECT_EQ(Ip(Context), Interrupted);
  EXPECT_EQ(Flags(Context), 0x202u);
  EXPECT_EQ(Context.ExceptionData, 2u);
  EXPECT_EQ(R.Lock, SPIN_LOCK_RELEASED);
#if defined(__x86_64__)
  EXPECT_NE(Serial->Text.find("ExceptionData - 0000000000000002  I:0 R:0 U:0 W:1 P:0"), std::string::npos)
#else
  EXPECT_NE(Serial->Text.find("ExceptionData - 00000002  I:0 R:0 U:0 W:1 P:0"), std::string::npos)
#endif
      << Serial->Text;
}

}  // namespace
