// The early-phase module library: the services pointer below the emulated
// IDT, the wrappers' forwarding, the HOB walk, allocation HOBs and the stack
// switch.
#include <Host/Machine.h>
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>

#include <gmock/gmock.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "FakePeiServices.h"

namespace {

using ::testing::HasSubstr;

// The early phase has no boot services: only the machine model, with
// assertions recorded and returned from as a debugger would.
class PeiServicesLibTest : public ::testing::Test {
 protected:
  // Assertions return here instead of stopping the run, so a test can go on after a refused call
  // and read the recorded text through LastAssertion. The fake is built last, on a machine that
  // has just been reset.
  void SetUp() override {
    Host::Machine::Reset();
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    Fake = std::make_unique<FakePeiServices>();
  }
  // Undoes SetUp in reverse order: the fake goes while the machine it was built on is still as the
  // test left it, and only then is the machine reset.
  void TearDown() override {
    Fake.reset();
    Host::Machine::Reset();
  }
  // Gives an empty string when nothing was asserted, so a HasSubstr check fails with a readable
  // mismatch instead of calling back() on an empty list.
  static std::string LastAssertion() {
    auto All = Host::Machine::Assertions();
    return All.empty() ? std::string() : All.back();
  }
  std::unique_ptr<FakePeiServices> Fake;
};

TEST_F(PeiServicesLibTest, ServicesPointerIsThePointerSizedSlotBelowTheIdt) {
  UINT8 *Base = Fake->IdtBase();
  const EFI_PEI_SERVICES **Stored;
  // Reads the slot as raw bytes, apart from GetServicesPointer, so the location is proved on its
  // own: 8 bytes below the base on a 64-bit build, 4 on a 32-bit one.
  std::memcpy(&Stored, Base - sizeof(UINTN), sizeof(Stored));
  EXPECT_EQ(Stored, Fake->Services());
  EXPECT_EQ(GetServicesPointer(), Fake->Services());

  // Neither the byte below the slot nor the first gate is touched.
  Base[-static_cast<int>(sizeof(UINTN)) - 1] = 0xA5;
  Base[0] = 0x5A;
  // Just an address that differs from the fake's; the test stores and compares it but never looks
  // through it.
  const EFI_PEI_SERVICES **Other = reinterpret_cast<const EFI_PEI_SERVICES **>(Base + 100);
  SetServicesPointer(Other);
  EXPECT_EQ(Base[-static_cast<int>(sizeof(UINTN)) - 1], 0xA5);
  EXPECT_EQ(Base[0], 0x5A);
  EXPECT_EQ(GetServicesPointer(), Other);

  // A moved IDT carries its own slot.
  alignas(16) UINT8 Moved[64] = {};
  // An IDT limit is the last valid offset, so 47 means 48 bytes: with the 16 bytes kept below the
  // base they fill the 64-byte array. The array is zeroed, so the slot under the new base reads as
  // null.
  IA32_DESCRIPTOR Idtr = {47, reinterpret_cast<UINTN>(Moved + 16)};
  AsmWriteIdtr(&Idtr);
  EXPECT_EQ(GetServicesPointer(), nullptr);
  EXPECT_THAT(LastAssertion(), HasSubstr("PeiServices != ((void *) 0)"));
  // Writing the slot by hand, without SetServicesPointer, shows that the getter follows the IDT
  // register to memory on each call and keeps no cached value.
  std::memcpy(Moved + 16 - sizeof(UINTN), &Other, sizeof(Other));
  EXPECT_EQ(GetServicesPointer(), Other);
}

TEST_F(PeiServicesLibTest, WithoutServicesPointerTheWrappersFailSoundly) {
  alignas(16) UINT8 Empty[64] = {};
  // The same layout as a moved IDT, with its slot left zero, so the services pointer is null for
  // the whole test.
  IA32_DESCRIPTOR Idtr = {47, reinterpret_cast<UINTN>(Empty + 16)};
  AsmWriteIdtr(&Idtr);
  EFI_GUID Guid = {1, 2, 3, {4}};
  EFI_PHYSICAL_ADDRESS Memory = 0;
  // Null arguments do here, because no service can be reached to look at them.
  EXPECT_EQ(EarlyInstallPpi(nullptr), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(EarlyReInstallPpi(nullptr, nullptr), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(EarlyLocatePpi(&Guid, 0, nullptr, nullptr), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(EarlyNotifyPpi(nullptr), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(EarlyAllocatePages(EfiBootServicesData, 1, &Memory), EFI_NOT_AVAILABLE_YET);
  // The calls from here on return pointers and have no status to give, so the missing table shows
  // as null.
  EXPECT_EQ(EarlyAllocatePool(8), nullptr);
  EXPECT_EQ(EarlyHobListHead(), nullptr);
  EXPECT_EQ(FirstHobOfType(EFI_HOB_TYPE_HANDOFF), nullptr);
  EXPECT_EQ(EarlyCreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 24), nullptr);
  // The newest assertion belongs to EarlyCreateHob, the last call made: it asserts on its own null
  // result, not only on the missing services pointer.
  EXPECT_THAT(LastAssertion(), HasSubstr("Hob != ((void *) 0)"));
}

// What the recording members saw.
struct Seen {
  const EFI_PEI_SERVICES **Services;
  // Pointer arguments after the services pointer, in parameter order; integers go to N, so for
  // LocatePpi the index is in N and the two out pointers are in B and C.
  const void *A, *B, *C, *D;
  UINTN N;
};
// The services are plain function pointers with no context argument, so what they saw has to go
// through a global. Each recording overwrites it and no fixture clears it: check it right after
// the call under test.
Seen gSeen;

// Each of the recorders returns a different status, so a wrapper that called the wrong table entry
// or replaced the result would be noticed.
EFI_STATUS EFIAPI RecordInstall(const EFI_PEI_SERVICES **S, const EFI_PEI_PPI_DESCRIPTOR *L) {
  gSeen = {S, L, nullptr, nullptr, nullptr, 0};
  return EFI_ABORTED;
}
EFI_STATUS EFIAPI RecordReInstall(const EFI_PEI_SERVICES **S, const EFI_PEI_PPI_DESCRIPTOR *O,
                                  const EFI_PEI_PPI_DESCRIPTOR *N) {
  gSeen = {S, O, N, nullptr, nullptr, 0};
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI RecordLocate(const EFI_PEI_SERVICES **S, const EFI_GUID *G, UINTN I, EFI_PEI_PPI_DESCRIPTOR **D,
                               VOID **P) {
  gSeen = {S, G, D, P, nullptr, I};
  return EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI RecordNotify(const EFI_PEI_SERVICES **S, const EFI_PEI_NOTIFY_DESCRIPTOR *L) {
  gSeen = {S, L, nullptr, nullptr, nullptr, 0};
  return EFI_TIMEOUT;
}
EFI_STATUS EFIAPI RecordPages(const EFI_PEI_SERVICES **S, EFI_MEMORY_TYPE T, UINTN Pages, EFI_PHYSICAL_ADDRESS *M) {
  // Packs both integers into one: 5 pages of EfiBootServicesCode, which is 3, give 503.
  gSeen = {S, M, nullptr, nullptr, nullptr, Pages * 100 + T};
  *M = 0x7000;
  return EFI_SUCCESS;
}
// Fails but still leaves a non-null address behind, which catches a wrapper that judges by the
// buffer and not by the status.
EFI_STATUS EFIAPI FailPool(const EFI_PEI_SERVICES **S, UINTN Size, VOID **Buffer) {
  gSeen = {S, nullptr, nullptr, nullptr, nullptr, Size};
  *Buffer = reinterpret_cast<VOID *>(0x1000);
  return EFI_OUT_OF_RESOURCES;
}

TEST_F(PeiServicesLibTest, WrappersForwardArgumentsAndResults) {
  Fake->Table.InstallPpi = RecordInstall;
  Fake->Table.ReInstallPpi = RecordReInstall;
  Fake->Table.LocatePpi = RecordLocate;
  Fake->Table.NotifyPpi = RecordNotify;
  Fake->Table.AllocatePages = RecordPages;
  // The descriptors stay empty because only their addresses are compared.
  EFI_PEI_PPI_DESCRIPTOR D1 = {}, D2 = {};
  EFI_PEI_NOTIFY_DESCRIPTOR N1 = {};
  EFI_GUID Guid = {1, 2, 3, {4}};
  EFI_PEI_PPI_DESCRIPTOR *OutDescriptor = nullptr;
  VOID *OutPpi = nullptr;

  EXPECT_EQ(EarlyInstallPpi(&D1), EFI_ABORTED);
  EXPECT_EQ(gSeen.Services, Fake->Services());
  EXPECT_EQ(gSeen.A, &D1);

  EXPECT_EQ(EarlyReInstallPpi(&D1, &D2), EFI_NOT_FOUND);
  EXPECT_EQ(gSeen.Services, Fake->Services());
  EXPECT_EQ(gSeen.A, &D1);
  EXPECT_EQ(gSeen.B, &D2);

  EXPECT_EQ(EarlyLocatePpi(&Guid, 3, &OutDescriptor, &OutPpi), EFI_DEVICE_ERROR);
  EXPECT_EQ(gSeen.Services, Fake->Services());
  EXPECT_EQ(gSeen.A, &Guid);
  EXPECT_EQ(gSeen.B, &OutDescriptor);
  EXPECT_EQ(gSeen.C, &OutPpi);
  EXPECT_EQ(gSeen.N, 3u);

  EXPECT_EQ(EarlyNotifyPpi(&N1), EFI_TIMEOUT);
  EXPECT_EQ(gSeen.A, &N1);

  EFI_PHYSICAL_ADDRESS Memory = 0;
  EXPECT_EQ(EarlyAllocatePages(EfiBootServicesCode, 5, &Memory), EFI_SUCCESS);
  EXPECT_EQ(gSeen.Services, Fake->Services());
  EXPECT_EQ(gSeen.N, 5u * 100 + EfiBootServicesCode);
  EXPECT_EQ(Memory, 0x7000u);
  // Four of the five calls returned errors, so this also shows that the wrappers pass a failure on
  // without asserting.
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

TEST_F(PeiServicesLibTest, PoolWrappers) {
  // Zero pool clears what the service hands back; copy pool copies.
  UINT8 *Plain = static_cast<UINT8 *>(EarlyAllocatePool(24));
  ASSERT_NE(Plain, nullptr);
  std::memset(Plain, 0xAA, 24);
  // Pool memory starts directly behind its HOB header, so one header back from the buffer is the
  // HOB itself. All 24 bytes were written first, which must leave the header intact.
  auto *Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Plain) - 1;
  EXPECT_EQ(Hob->HobType, EFI_HOB_TYPE_MEMORY_POOL);
  // The 8-byte header plus the 24 bytes asked for.
  EXPECT_EQ(Hob->HobLength, 32);

  // The next pool HOB reuses nothing: it follows. Fill the space it will take
  // so the zeroing shows.
  std::memset(Fake->HobList() + Fake->EndOffset() + 8, 0xCC, 40);
  // The 0xCC fill starts 8 bytes past the end offset, where this HOB's data will begin behind its
  // header, and covers the same 40 bytes.
  UINT8 *Zero = static_cast<UINT8 *>(EarlyAllocateZeroPool(40));
  ASSERT_NE(Zero, nullptr);
  for (int I = 0; I < 40; I++) {
    EXPECT_EQ(Zero[I], 0) << I;
  }

  const char Text[] = "early pool";
  // sizeof counts the terminator, 11 bytes in all, so the string comparison below stays inside the
  // copy.
  char *Copy = static_cast<char *>(EarlyAllocateCopyPool(sizeof(Text), Text));
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(Copy, Text);
  EXPECT_TRUE(Host::Machine::Assertions().empty());

  // With the 8-byte header this comes to 0xFFF9, which rounds up to 0x10000 and no longer fits the
  // 16-bit HobLength.
  EXPECT_EQ(EarlyAllocatePool(0xFFF1), nullptr);

  // A copy whose source runs past the top of the address space is refused
  // before anything is allocated.
  size_t Calls = Fake->CreateHobCalls;
  // Exactly 16 bytes remain from here up to and including MAX_ADDRESS. A copy of 17 has
  // AllocationSize - 1 = 16, which is more than the 15 left above the start.
  const VOID *NearTop = reinterpret_cast<const VOID *>(MAX_ADDRESS - 15);
  EXPECT_EQ(EarlyAllocateCopyPool(17, NearTop), nullptr);
  EXPECT_THAT(LastAssertion(), HasSubstr("(AllocationSize - 1) <= (" DEBUG_MAX_ADDRESS_TEXT " - (UINTN) Buffer)"));
  EXPECT_EQ(Fake->CreateHobCalls, Calls);

  // A failing service gives NULL, whatever it left in the out parameter.
  Fake->Table.AllocatePool = FailPool;
  EXPECT_EQ(EarlyAllocatePool(8), nullptr);
  // The zeroing must be skipped as well: clearing the 0x1000 that FailPool left behind would write
  // to memory nobody allocated.
  EXPECT_EQ(EarlyAllocateZeroPool(8), nullptr);
  EXPECT_EQ(gSeen.N, 8u);
}

// The list: PHIT, allocation, GUID, unused (56), unused (48), GUID, end; then
// a GUID HOB past the end that no search may reach.
class HobListTest : public PeiServicesLibTest {
 protected:
  // The base SetUp has to come first because it creates the fake that Append works on. The order
  // of the appends is the order of the list.
  void SetUp() override {
    PeiServicesLibTest::SetUp();
    Alloc = Fake->Append(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48);
    Guid1 = Fake->Append(EFI_HOB_TYPE_GUID_EXTENSION, 24);
    Unused56 = Fake->Append(EFI_HOB_TYPE_UNUSED, 56);
    Unused48 = Fake->Append(EFI_HOB_TYPE_UNUSED, 48);
    Guid2 = Fake->Append(EFI_HOB_TYPE_GUID_EXTENSION, 32);
    // Taken after the last append. A HOB created later is placed at this address and the end moves
    // on, which the tests use through OldEnd.
    End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Fake->HobList() + Fake->EndOffset());
    Beyond = End + 1;
    *Beyond = {EFI_HOB_TYPE_GUID_EXTENSION, 24, 0};
  }
  // A search includes the HOB it starts at, so going on to the next match means starting behind
  // the current one.
  static VOID *After(EFI_HOB_GENERIC_HEADER *Hob) { return reinterpret_cast<UINT8 *>(Hob) + Hob->HobLength; }
  EFI_HOB_GENERIC_HEADER *Alloc, *Guid1, *Unused56, *Unused48, *Guid2, *End, *Beyond;
};

TEST_F(HobListTest, SearchesStopAtTheEndHob) {
  EXPECT_EQ(EarlyHobListHead(), Fake->HobList());
  EXPECT_EQ(FirstHobOfType(EFI_HOB_TYPE_HANDOFF), Fake->HobList());
  EXPECT_EQ(FirstHobOfType(EFI_HOB_TYPE_GUID_EXTENSION), Guid1);
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Guid1), Guid1);  // at or after
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, After(Guid1)), Guid2);
  // This search starts on the end HOB itself. A matching HOB lies right behind it, so null proves
  // the walk stopped there.
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, After(Guid2)), nullptr);
  EXPECT_EQ(FirstHobOfType(EFI_HOB_TYPE_FV), nullptr);
  // The end HOB only ends the search; it is not returned even when its own type is asked for.
  EXPECT_EQ(FirstHobOfType(EFI_HOB_TYPE_END_OF_HOB_LIST), nullptr);
  EXPECT_TRUE(Host::Machine::Assertions().empty());

  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, nullptr), nullptr);
  EXPECT_THAT(LastAssertion(), HasSubstr("HobStart != ((void *) 0)"));
}

TEST_F(HobListTest, AHobTooShortToStepOverEndsTheWalk) {
  // Both lengths are below the 8-byte header: 0 would keep the walk in place for ever, and 4 would
  // land it inside the same header.
  for (UINT16 Length : {0, 4}) {
    Unused56->HobLength = Length;
    EXPECT_EQ(FirstHobOfType(EFI_HOB_TYPE_GUID_EXTENSION), Guid1);
    EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, After(Guid1)), nullptr) << Length;
  }
}

TEST_F(HobListTest, AllocationHobTakesOverTheFirst48ByteUnusedHob) {
  size_t Calls = Fake->CreateHobCalls;
  // Not page-aligned: a reused HOB is filled in as asked.
  std::memset(Unused48 + 1, 0xEE, 40);
  // The 0xEE fill covers the 40 bytes behind the header, so the zero Name and Reserved below must
  // have been written by this call.
  AddMemoryAllocationHob(0x123000, 0x5000, EfiBootServicesData);
  EXPECT_EQ(Fake->CreateHobCalls, Calls);
  // The 56-byte HOB comes first but is passed over: the length has to match exactly, not merely be
  // large enough.
  EXPECT_EQ(Unused56->HobType, EFI_HOB_TYPE_UNUSED);
  auto *Hob = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(Unused48);
  EXPECT_EQ(Hob->Header.HobType, EFI_HOB_TYPE_MEMORY_ALLOCATION);
  EXPECT_EQ(Hob->Header.HobLength, 48);
  EXPECT_EQ(Hob->AllocDescriptor.Name, EFI_GUID{});
  EXPECT_EQ(Hob->AllocDescriptor.MemoryBaseAddress, 0x123000u);
  EXPECT_EQ(Hob->AllocDescriptor.MemoryLength, 0x5000u);
  EXPECT_EQ(Hob->AllocDescriptor.MemoryType, EfiBootServicesData);
  const UINT8 Zero[4] = {};
  EXPECT_EQ(std::memcmp(Hob->AllocDescriptor.Reserved, Zero, 4), 0);

  // With no 48-byte unused HOB left, a new one is created at the end.
  EFI_HOB_GENERIC_HEADER *OldEnd = End;
  AddMemoryAllocationHob(0x200000, 0x1000, EfiACPIMemoryNVS);
  EXPECT_EQ(Fake->CreateHobCalls, Calls + 1);
  Hob = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(OldEnd);
  EXPECT_EQ(Hob->Header.HobType, EFI_HOB_TYPE_MEMORY_ALLOCATION);
  EXPECT_EQ(Hob->AllocDescriptor.MemoryBaseAddress, 0x200000u);
  EXPECT_EQ(Hob->AllocDescriptor.MemoryType, EfiACPIMemoryNVS);
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

TEST_F(HobListTest, NewAllocationHobNeedsWholePagesAndRoom) {
  // Takes the only 48-byte unused HOB out of play, so the calls below must create a new one.
  Unused48->HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  size_t EndBefore = Fake->EndOffset();
  // 0x123800 & 0xFFF is 0x800, so the base fails the check although the length is a whole page.
  AddMemoryAllocationHob(0x123800, 0x1000, EfiBootServicesData);
  EXPECT_THAT(LastAssertion(),
              HasSubstr("((BaseAddress & (0x00001000 - 1)) == 0) && ((Length & (0x00001000 - 1)) == 0)"));
  EXPECT_EQ(Fake->EndOffset(), EndBefore);

  // Out of HOB space the range goes undescribed, without an assertion.
  size_t Count = Host::Machine::Assertions().size();
  Fake->FailCreateHob = true;
  // An aligned base this time, so the call gets past the page check and meets the failing service.
  AddMemoryAllocationHob(0x124000, 0x1000, EfiBootServicesData);
  EXPECT_EQ(Host::Machine::Assertions().size(), Count);
  EXPECT_EQ(Fake->EndOffset(), EndBefore);
}

EFI_STATUS EFIAPI FailHobList(const EFI_PEI_SERVICES **, VOID **List) {
  *List = nullptr;
  return EFI_NOT_READY;
}

TEST_F(HobListTest, HeadAndCreateFailuresAreAssertions) {
  Fake->FailCreateHob = true;
  EXPECT_EQ(EarlyCreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 24), nullptr);
  EXPECT_THAT(LastAssertion(), HasSubstr("Hob != ((void *) 0)"));
  Fake->FailCreateHob = false;
  EFI_HOB_GENERIC_HEADER *OldEnd = End;
  // 17 is rounded up to the next multiple of 8, and the new HOB takes the place of the old end.
  EXPECT_EQ(EarlyCreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 17), OldEnd);
  EXPECT_EQ(OldEnd->HobLength, 24);

  Fake->Table.GetHobList = FailHobList;
  EXPECT_EQ(EarlyHobListHead(), nullptr);
  EXPECT_EQ(FirstHobOfType(EFI_HOB_TYPE_HANDOFF), nullptr);
  EXPECT_THAT(LastAssertion(), HasSubstr("HobList != ((void *) 0)"));
}

// The stack switch, seen from a callee that records the stack pointer it was
// entered with and its second argument, through its first.
struct Landing {
  UINTN StackPointer;
  UINTN Context2;
};

#if defined(MDE_CPU_X64)
// Naked, so no prologue moves the stack pointer before it is stored. EFIAPI on X64 passes the
// first argument in rcx and the second in rdx.
__attribute__((naked)) VOID EFIAPI RecordEntry(VOID *, VOID *) {
  __asm__ __volatile__(
      "movq %rsp, (%rcx)\n\t"
      "movq %rdx, 8(%rcx)\n\t"
      "retq\n\t");
}
#else
// Here the arguments are on the stack above the return address, the first at offset 4 and the
// second at 8.
__attribute__((naked)) VOID EFIAPI RecordEntry(VOID *, VOID *) {
  __asm__ __volatile__(
      "movl 4(%esp), %eax\n\t"
      "movl %esp, (%eax)\n\t"
      "movl 8(%esp), %edx\n\t"
      "movl %edx, 4(%eax)\n\t"
      "retl\n\t");
}
#endif

// An ordinary function on the new stack, to show real code runs there. The
// stack pointer is read directly: the sanitizers may keep locals elsewhere.
UINTN gStackPointer;
VOID EFIAPI RunOnNewStack(VOID *Context1, VOID *Context2) {
  UINTN Sp;
#if defined(MDE_CPU_X64)
  __asm__ __volatile__("movq %%rsp, %0" : "=r"(Sp));
#else
  __asm__ __volatile__("movl %%esp, %0" : "=r"(Sp));
#endif
  gStackPointer = Sp;
  *static_cast<UINTN *>(Context1) = reinterpret_cast<UINTN>(Context1) + reinterpret_cast<UINTN>(Context2);
}

TEST_F(PeiServicesLibTest, StackSwitchEntersThirtyTwoBytesBelowTheNewStack) {
  constexpr size_t kStack = 16384;
  // aligned_alloc needs a size that is a multiple of the alignment, which 16384 is of 64, and its
  // memory must go back through free, not delete.
  std::unique_ptr<UINT8, decltype(&std::free)> Stack(static_cast<UINT8 *>(std::aligned_alloc(64, kStack)), &std::free);
  UINT8 *Top = Stack.get() + kStack - 64;

  Landing Seen = {};
  StackSwitch(RecordEntry, &Seen, reinterpret_cast<VOID *>(0x5EED), Top);
  // The return address was pushed below the 32 bytes.
  EXPECT_EQ(Seen.StackPointer, reinterpret_cast<UINTN>(Top) - 32 - sizeof(UINTN));
  EXPECT_EQ(Seen.Context2, 0x5EEDu);
  // Coming back is an assertion, and StackSwitch returns on the old stack.
  ASSERT_EQ(Host::Machine::Assertions().size(), 1u);
  EXPECT_THAT(LastAssertion(), HasSubstr("FALSE"));

  UINTN Slot = 0;
  // Slot lives on the old stack, so the sum arriving there shows that both arguments and ordinary
  // memory access work after the switch.
  StackSwitch(RunOnNewStack, &Slot, reinterpret_cast<VOID *>(3), Top);
  EXPECT_GE(gStackPointer, reinterpret_cast<UINTN>(Stack.get()));
  EXPECT_LT(gStackPointer, reinterpret_cast<UINTN>(Top) - 32);
  EXPECT_EQ(Slot, reinterpret_cast<UINTN>(&Slot) + 3);
}

TEST_F(PeiServicesLibTest, StackSwitchRefusesABadStack) {
  struct Case {
    UINTN Offset;
    const char *Text;
  } Cases[] = {
      {0, "NewStack != ((void *) 0)"},
#if defined(MDE_CPU_X64)
      {8, "((UINTN)NewStack & (16 - 1)) == 0"},
#else
      {2, "((UINTN)NewStack & (4 - 1)) == 0"},
#endif
  };
  // Aligned to 16, so the offset added to Area + 32 alone decides the misalignment: 8 breaks the
  // 16-byte rule and 2 the 4-byte rule.
  alignas(16) static UINT8 Area[64];
  for (const Case &C : Cases) {
    Landing Seen = {};
    // Offset 0 stands for a null stack, not for an aligned address.
    VOID *NewStack = C.Offset == 0 ? nullptr : Area + 32 + C.Offset;
    StackSwitch(RecordEntry, &Seen, nullptr, NewStack);
    // Seen starts zeroed and RecordEntry would store a real stack pointer, so zero means the
    // callee was never entered.
    EXPECT_EQ(Seen.StackPointer, 0u) << C.Text;
    EXPECT_THAT(LastAssertion(), HasSubstr(C.Text));
  }
}

}  // namespace
