// The move to permanent memory: the new stack's size, the pointer
// conversion by range, moves refused before anything is copied, and the
// self move with holes followed by the record's conversion, with the old
// temporary RAM made inaccessible so any stale pointer faults.
#include "MemoryFixture.h"

#include <Ppi/CoreLocation.h>
#include <Ppi/TemporaryRamSupport.h>

using namespace MemoryTestSupport;

namespace {

TEST(PeiNewStackSize, HalfOfMemoryRoundedUpToAPageAtMost128K) {
  struct Case {
    UINT64 Memory;
    UINTN Stack;
  } Cases[] = {
      {0x20000000, 0x20000}, // 512 MB
      {0x10000, 0x8000},     // 64 KB
      {0x3000, 0x2000},      // half is 0x1800
      {0x40000, 0x20000},    // exactly the limit
      {0x1, 0x0},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(PeiNewStackSize(C.Memory), C.Stack) << std::hex << C.Memory;
  }
}

TEST_F(MemoryTest, APointerMovesWithTheFirstRangeThatHoldsIt) {
  // Addresses are only compared, never followed.
  Sec.PeiTemporaryRamBase = At(0x810000);
  Sec.PeiTemporaryRamSize = 0x8000;
  Sec.StackBase = At(0x818000);
  Sec.StackSize = 0x4000;
  State.HeapDelta = {0x1000000, TRUE};
  State.StackDelta = {0x8000, FALSE};
  State.MemoryPages = {0x817000, 0x1000, 0x2000000, TRUE};
  State.Holes[1] = {0x81C000, 0x2000, 0x3000000, TRUE};
  struct Case {
    const char *What;
    UINTN Before;
    UINTN After;
  } Cases[] = {
      {"pages, inside the heap too", 0x817010, 0x2817010},
      {"heap", 0x810000, 0x1810000},
      {"last heap byte below the pages", 0x816FFF, 0x1816FFF},
      {"stack, moved down", 0x81BFFF, 0x813FFF},
      {"hole", 0x81C000, 0x381C000},
      {"above every range", 0x81E000, 0x81E000},
      {"below every range", 0x80FFFF, 0x80FFFF},
  };
  for (const Case &C : Cases) {
    VOID *Slot = At(C.Before);
    ConvertMovedPointer(&Sec, &State, &Slot);
    EXPECT_EQ(Address(Slot), C.After) << C.What;
  }

  // A descriptor outside temporary RAM is read, never written: it may lie in
  // flash.
  UINT8 *Page = Map(EFI_PAGE_SIZE);
  auto *Descriptor = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR *>(Page);
  *Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI, At<EFI_GUID>(0x900000), At(0x900010)};
  ASSERT_EQ(mprotect(Page, EFI_PAGE_SIZE, PROT_READ), 0);
  ConvertDescriptorPointers(&Sec, &State, Descriptor);
  EXPECT_EQ(Address(Descriptor->Guid), 0x900000u);
}

struct MigrationSpy {
  static inline int Calls = 0;
  static EFI_STATUS EFIAPI Migrate(const EFI_PEI_SERVICES **, EFI_PHYSICAL_ADDRESS, EFI_PHYSICAL_ADDRESS, UINTN) {
    Calls++;
    return EFI_SUCCESS;
  }
};

TEST_F(MemoryTest, AMoveThatCannotFitIsRefusedBeforeAnythingIsCopied) {
  static EFI_GUID SupportGuid = EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID;
  static EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI Support = {MigrationSpy::Migrate};
  static EFI_PEI_PPI_DESCRIPTOR SupportDescriptor = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &SupportGuid, &Support};
  struct Case {
    const char *What;
    UINTN Memory;
    UINTN HeapFill;     // pool bytes taken before the move
    UINTN TemporaryPages;
    bool WithSupport;
    bool InsideTemporaryRam;
    const char *Assertion;
  } Cases[] = {
      {"heap does not fit", 0x9000, 0x4000, 0, false, false,
       "BaseOfNewHeap + HeapTemporaryRamSize <= PrivateData->FreePhysicalMemoryTop"},
      {"new stack smaller than the old", 0x4000, 0, 0, false, false, "NewStackSize >= SecCoreData->StackSize"},
      {"pages do not fit", 0xA000, 0, 6, false, false, "the pages fit permanent memory above the new stack"},
      {"phase before's copy does not fit", 0x10000, 0, 0, true, false,
       "temporary RAM fits permanent memory below its pages"},
      {"memory inside temporary RAM", 0x8000, 0, 0, false, true, "lies apart from temporary RAM"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    StartCore();
    InstallIdt();
    MigrationSpy::Calls = 0;
    if (C.WithSupport) {
      ASSERT_EQ(PeiInstallPpi(Services(), &SupportDescriptor), EFI_SUCCESS);
    }
    VOID *Hob = nullptr;
    if (C.HeapFill != 0) {
      ASSERT_EQ(PeiCreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)C.HeapFill, &Hob), EFI_SUCCESS);
    }
    EFI_PHYSICAL_ADDRESS Pages = 0;
    if (C.TemporaryPages != 0) {
      ASSERT_EQ(PeiAllocatePages(Services(), EfiBootServicesData, C.TemporaryPages, &Pages), EFI_SUCCESS);
    }
    if (C.InsideTemporaryRam) {
      ASSERT_EQ(PeiInstallPeiMemory(Services(), Address(TemporaryRam) + 0x8000, C.Memory), EFI_SUCCESS);
    } else {
      InstallMemory(C.Memory);
    }
    std::vector<UINT8> Before(TemporaryRam, TemporaryRam + Sec.TemporaryRamSize);
    IA32_DESCRIPTOR IdtBefore;
    AsmReadIdtr(&IdtBefore);

    SwitchToPermanentMemory(&Sec, &State);

    EXPECT_TRUE(AssertionTaken(C.Assertion));
    EXPECT_FALSE(State.MemoryInstallPending);
    EXPECT_FALSE(State.PeiMemoryInstalled);
    EXPECT_EQ(std::memcmp(Before.data(), TemporaryRam, Before.size()), 0);
    IA32_DESCRIPTOR IdtAfter;
    AsmReadIdtr(&IdtAfter);
    const UINTN BaseAfter = IdtAfter.Base, BaseBefore = IdtBefore.Base;
    EXPECT_EQ(BaseAfter, BaseBefore);
    EXPECT_EQ(MigrationSpy::Calls, 0);
    Host::Machine::ClearDebugText();
  }
}

// Temporary RAM: hole 4K | stack 16K | hole 4K | heap 32K | hole 8K.
class SelfMoveTest : public MemoryTest {
 protected:
  struct HoleData {
    EFI_PEI_PPI_DESCRIPTOR Descriptor;
    EFI_GUID Guid;
    UINT64 Interface;
  };
  static constexpr UINTN kMemory = 0x100000;
  static constexpr UINT64 kInterfaceMark = 0x1122334455667788ull;
  static constexpr UINT64 kPageMark = 0x0123456789ABCDEFull;
};

TEST_F(SelfMoveTest, EverythingMovesAndTheRecordIsConvertedAwayFromTemporaryRam) {
  StartCore(kWithHoles);
  InstallIdt();
  const UINTN StackBase = Address(Sec.StackBase);
  std::memset(At(StackBase + Sec.StackSize - 1024), 0x3C, 1024);

  // A PPI whose descriptor, GUID and interface lie in the hole between
  // stack and heap.
  const UINTN HoleBetween = StackBase + Sec.StackSize;
  auto *Hole = At<HoleData>(HoleBetween + 0x40);
  Hole->Guid = {0xA1B2C3D4, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  Hole->Interface = kInterfaceMark;
  Hole->Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Hole->Guid,
                      &Hole->Interface};
  ASSERT_EQ(PeiInstallPpi(Services(), &Hole->Descriptor), EFI_SUCCESS);
  const EFI_GUID Guid = Hole->Guid;

  // A page of temporary RAM, and a decoded section in pool.
  EFI_PHYSICAL_ADDRESS TemporaryPage = 0;
  ASSERT_EQ(PeiAllocatePages(Services(), EfiBootServicesData, 1, &TemporaryPage), EFI_SUCCESS);
  *At<UINT64>((UINTN)TemporaryPage) = kPageMark;
  VOID *Section = nullptr;
  ASSERT_EQ(PeiAllocatePool(Services(), 16, &Section), EFI_SUCCESS);
  *static_cast<UINT64 *>(Section) = kPageMark;
  State.SectionCache.Count = 1;
  State.SectionCache.Entry[0].Output = Section;

  const UINTN Begin = Address(InstallMemory(kMemory));
  const UINTN Top = Begin + kMemory;
  EFI_PHYSICAL_ADDRESS WindowPage = 0;
  ASSERT_EQ(PeiAllocatePages(Services(), EfiACPIMemoryNVS, 1, &WindowPage), EFI_SUCCESS);
  ASSERT_EQ(WindowPage, Top - EFI_PAGE_SIZE);

  const UINTN NewStack = PeiMoveBySelf(&Sec, &State);
  const UINTN NewStackTop = Begin + 0x20000;
  // This test's frame is not on the temporary stack: the new one starts at
  // its top.
  EXPECT_EQ(NewStack, NewStackTop);
  EXPECT_TRUE(Printed("Old Stack size 16384, New stack size 131072\n"));
  EXPECT_TRUE(Printed("  temporary memory stack ever used:       1024 bytes.\n"));
  EXPECT_TRUE(Printed("  temporary memory heap occupied by memory pages: 4096 bytes.\n"));
  EXPECT_TRUE(Printed("Pages Offset = 0x"));
  EXPECT_TRUE(Printed("Heap Offset = 0x"));

  // From here on the old temporary RAM is gone.
  ASSERT_EQ(mprotect(TemporaryRam, Sec.TemporaryRamSize, PROT_NONE), 0);
  PeiConvertRecordAfterMove(&Sec, &State);

  // Holes (16K) follow the stack; the heap follows them.
  const UINTN NewHeap = NewStackTop + 0x4000;
  ASSERT_EQ(Address(State.HobList), NewHeap);
  EXPECT_EQ(Phit()->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Phit()->EfiMemoryBottom, Begin);
  EXPECT_EQ(Phit()->EfiMemoryTop, Top);
  EXPECT_EQ(Phit()->EfiFreeMemoryTop, State.FreePhysicalMemoryTop);
  EXPECT_EQ(Phit()->EfiFreeMemoryBottom, Phit()->EfiEndOfHobList + 8);
  EXPECT_EQ(At<EFI_HOB_GENERIC_HEADER>((UINTN)Phit()->EfiEndOfHobList)->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);

  // Top of permanent memory: the window page stays, the temporary page
  // follows it, then the IDT.
  EFI_HOB_MEMORY_ALLOCATION *Window = AllocationAt(Top - EFI_PAGE_SIZE);
  ASSERT_NE(Window, nullptr);
  EXPECT_EQ(Window->AllocDescriptor.MemoryType, EfiACPIMemoryNVS);
  EFI_HOB_MEMORY_ALLOCATION *Moved = AllocationAt(Top - 2 * EFI_PAGE_SIZE);
  ASSERT_NE(Moved, nullptr);
  EXPECT_EQ(Moved->AllocDescriptor.MemoryType, EfiBootServicesData);
  EXPECT_EQ(*At<UINT64>(Top - 2 * EFI_PAGE_SIZE), kPageMark);
  EXPECT_EQ(AllocationAt(TemporaryPage), nullptr);
  EFI_HOB_MEMORY_ALLOCATION *IdtHob = AllocationAt(Top - 3 * EFI_PAGE_SIZE);
  ASSERT_NE(IdtHob, nullptr);
  EXPECT_EQ(IdtHob->AllocDescriptor.MemoryType, EfiBootServicesCode);
  EXPECT_EQ(State.FreePhysicalMemoryTop, Top - 3 * EFI_PAGE_SIZE);

  // The stack HOB, named.
  EFI_HOB_MEMORY_ALLOCATION *StackHob = AllocationAt(Begin);
  ASSERT_NE(StackHob, nullptr);
  const EFI_GUID StackGuid = PEI_STACK_HOB_GUID;
  EXPECT_EQ(StackHob->AllocDescriptor.Name, StackGuid);
  EXPECT_EQ(StackHob->AllocDescriptor.MemoryLength, 0x20000u);
  EXPECT_EQ(StackHob->AllocDescriptor.MemoryType, EfiBootServicesData);

  // The IDT moved with the services pointer below it, which now names the
  // record.
  IA32_DESCRIPTOR Idtr;
  AsmReadIdtr(&Idtr);
  const UINTN IdtBase = Idtr.Base;
  EXPECT_EQ(IdtBase, Top - 3 * EFI_PAGE_SIZE + 8);
  EXPECT_EQ(*At<UINT8>(IdtBase + 100), 0xA5);
  EXPECT_EQ(GetServicesPointer(), Services());

  // The old stack's contents sit at the top of the new stack.
  EXPECT_EQ(*At<UINT8>(NewStackTop - 1), 0x3C);
  EXPECT_EQ(*At<UINT32>(NewStackTop - Sec.StackSize), PEI_STACK_FILL_PATTERN);

  // The PPI from the hole is found at its new place.
  VOID *Interface = nullptr;
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  ASSERT_EQ(PeiLocatePpi(Services(), &Guid, 0, &Descriptor, &Interface), EFI_SUCCESS);
  EXPECT_GE(Address(Descriptor), NewStackTop);
  EXPECT_LT(Address(Descriptor), NewHeap);
  EXPECT_EQ(*static_cast<UINT64 *>(Interface), kInterfaceMark);

  // The decoded section is read from its new place.
  EXPECT_EQ(*static_cast<UINT64 *>(State.SectionCache.Entry[0].Output), kPageMark);

  EXPECT_TRUE(State.PeiMemoryInstalled);
  EXPECT_TRUE(State.ResumePass);
  EXPECT_EQ(State.ShadowedCoreMain, &PhaseOneCoreMain);
}

struct VolumeSearchSpy {
  static inline std::vector<EFI_PEI_FV_HANDLE> Searched;
  static EFI_STATUS EFIAPI FindFileByType(const EFI_PEI_FIRMWARE_VOLUME_PPI *, EFI_FV_FILETYPE Type,
                                          EFI_PEI_FV_HANDLE Volume, EFI_PEI_FILE_HANDLE *) {
    EXPECT_EQ(Type, EFI_FV_FILETYPE_PEI_CORE);
    Searched.push_back(Volume);
    return EFI_NOT_FOUND;
  }
};

TEST_F(MemoryTest, TheCoresFileIsSoughtInTheVolumeTheLocationPpiNames) {
  static EFI_GUID LocationGuid = EFI_PEI_CORE_FV_LOCATION_PPI_GUID;
  EFI_PEI_FIRMWARE_VOLUME_PPI VolumePpi = {};
  VolumePpi.FindFileByType = VolumeSearchSpy::FindFileByType;
  struct Case {
    const char *What;
    bool WithPpi;
    UINTN Named; // 0, 1: a known volume; 2: none known; 3: NULL
    std::vector<UINTN> Searched;
  } Cases[] = {
      {"no location PPI", false, 0, {0}},
      {"the second volume", true, 1, {1}},
      {"a NULL location", true, 3, {0}},
      {"a volume the core does not know", true, 2, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    StartCore();
    Host::ResetPlatform();
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    UINT8 Volumes[3][16] = {};
    PEI_VOLUME_RECORD Records[2] = {};
    for (UINTN Index = 0; Index < 2; Index++) {
      Records[Index].VolumeHandle = Volumes[Index];
      Records[Index].VolumePpi = &VolumePpi;
    }
    State.Fv = Records;
    State.FvCount = State.FvCapacity = 2;
    EFI_PEI_CORE_FV_LOCATION_PPI Location = {C.Named == 3 ? nullptr : Volumes[C.Named]};
    EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                         &LocationGuid, &Location};
    if (C.WithPpi) {
      ASSERT_EQ(PeiInstallPpi(Services(), &Descriptor), EFI_SUCCESS);
    }
    VolumeSearchSpy::Searched.clear();

    EXPECT_EQ(PeiLoadShadowedCore(&State), nullptr);

    std::vector<EFI_PEI_FV_HANDLE> Expected;
    for (UINTN Index : C.Searched) {
      Expected.push_back(Volumes[Index]);
    }
    EXPECT_EQ(VolumeSearchSpy::Searched, Expected);
    EXPECT_EQ(AssertionTaken("Index < PrivateData->FvCount"), C.Searched.empty());
    // Each failure is reported by its own assertion only.
    EXPECT_EQ(Host::Machine::Assertions().size(), 1u);
  }
}

} // namespace
