// A core record over temporary RAM and permanent memory in test mappings:
// no boot, only the hand-off record, the PHIT and the services table that
// the memory part works on.
#pragma once

#include <gtest/gtest.h>

#include <Host/Machine.h>
#include <Host/Platform.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../MemoryInternal.h"

namespace MemoryTestSupport {

// Temporary RAM from its base upward; the stack is filled with the pattern.
struct TemporaryLayout {
  UINTN HoleBelow;
  UINTN First;      // stack or heap, whichever StackFirst says
  UINTN HoleBetween;
  UINTN Second;
  UINTN HoleAbove;
  bool StackFirst;
};

constexpr TemporaryLayout kPlain = {0, 0x4000, 0, 0xC000, 0, true};
constexpr TemporaryLayout kWithHoles = {0x1000, 0x4000, 0x1000, 0x8000, 0x2000, true};

inline UINTN Address(const void *Pointer) { return reinterpret_cast<UINTN>(Pointer); }
template <typename T = VOID>
T *At(UINTN Value) {
  return reinterpret_cast<T *>(Value);
}

} // namespace MemoryTestSupport

// Assertions are recorded and returned from, as under a debugger, so a test
// sees what the code does after one.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    Host::Machine::ClearDebugText();
  }

  void TearDown() override {
    for (auto &[Base, Size] : Mappings) {
      mprotect(Base, Size, PROT_READ | PROT_WRITE);
      munmap(Base, Size);
    }
    Mappings.clear();
    Host::ResetPlatform();
  }

  UINT8 *Map(UINTN Size) {
    void *Base = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(Base, MAP_FAILED);
    Mappings.push_back({Base, Size});
    return static_cast<UINT8 *>(Base);
  }

  // The core's first steps on its record: services table and PHIT.
  void StartCore(const MemoryTestSupport::TemporaryLayout &Layout = MemoryTestSupport::kPlain) {
    const UINTN Size = Layout.HoleBelow + Layout.First + Layout.HoleBetween + Layout.Second + Layout.HoleAbove;
    TemporaryRam = Map(Size);
    UINTN FirstBase = MemoryTestSupport::Address(TemporaryRam) + Layout.HoleBelow;
    UINTN SecondBase = FirstBase + Layout.First + Layout.HoleBetween;
    UINTN StackBase = Layout.StackFirst ? FirstBase : SecondBase;
    UINTN StackSize = Layout.StackFirst ? Layout.First : Layout.Second;
    UINTN HeapBase = Layout.StackFirst ? SecondBase : FirstBase;
    UINTN HeapSize = Layout.StackFirst ? Layout.Second : Layout.First;
    for (UINTN Offset = 0; Offset < StackSize; Offset += 4) {
      *MemoryTestSupport::At<UINT32>(StackBase + Offset) = PEI_STACK_FILL_PATTERN;
    }
    Sec = {};
    Sec.DataSize = sizeof(Sec);
    Sec.TemporaryRamBase = TemporaryRam;
    Sec.TemporaryRamSize = Size;
    Sec.PeiTemporaryRamBase = MemoryTestSupport::At(HeapBase);
    Sec.PeiTemporaryRamSize = HeapSize;
    Sec.StackBase = MemoryTestSupport::At(StackBase);
    Sec.StackSize = StackSize;

    State = {};
    State.Signature = PEI_CORE_SIGNATURE;
    PeiInitServiceTable(&State, FALSE);
    State.ServicesPointer = &State.ServiceTable;
    PeiBuildPhit(&State, &Sec);
    ASSERT_NE(State.HobList, nullptr);
  }

  // An emulated IDT of 32 gates with the services pointer below it.
  void InstallIdt() {
    Idt.assign(8 + 32 * 16, 0xA5);
    std::memcpy(Idt.data() + 8 - sizeof(UINTN), &ServicesSlotValue, sizeof(UINTN));
    IA32_DESCRIPTOR Idtr;
    Idtr.Limit = 32 * 16 - 1;
    Idtr.Base = MemoryTestSupport::Address(Idt.data()) + 8;
    AsmWriteIdtr(&Idtr);
    SetServicesPointer(Services());
  }

  UINT8 *InstallMemory(UINTN Size) {
    Permanent = Map(Size);
    PermanentSize = Size;
    EXPECT_EQ(PeiInstallPeiMemory(Services(), MemoryTestSupport::Address(Permanent), Size), EFI_SUCCESS);
    return Permanent;
  }

  const EFI_PEI_SERVICES **Services() { return PeiServicesOf(&State); }
  EFI_HOB_HANDOFF_INFO_TABLE *Phit() { return State.HobList; }
  UINT64 Gap() { return Phit()->EfiFreeMemoryTop - Phit()->EfiFreeMemoryBottom; }

  // The allocation HOBs of the list, in order.
  std::vector<EFI_HOB_MEMORY_ALLOCATION *> AllocationHobs() {
    std::vector<EFI_HOB_MEMORY_ALLOCATION *> Found;
    for (EFI_HOB_GENERIC_HEADER *Hob = &Phit()->Header; Hob != nullptr && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
         Hob = PeiNextHob(Phit(), Hob)) {
      if (Hob->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
        Found.push_back(reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(Hob));
      }
    }
    return Found;
  }

  EFI_HOB_MEMORY_ALLOCATION *AllocationAt(EFI_PHYSICAL_ADDRESS Base) {
    for (EFI_HOB_MEMORY_ALLOCATION *Hob : AllocationHobs()) {
      if (Hob->AllocDescriptor.MemoryBaseAddress == Base) {
        return Hob;
      }
    }
    return nullptr;
  }

  static bool AssertionTaken(const std::string &Text) {
    for (const std::string &Line : Host::Machine::Assertions()) {
      if (Line.find(Text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // The port's text with its line ends as the messages spell them.
  static std::string PortText() {
    std::string Text = Host::Machine::DebugText();
    Text.erase(std::remove(Text.begin(), Text.end(), '\r'), Text.end());
    return Text;
  }
  static bool Printed(const std::string &Text) { return PortText().find(Text) != std::string::npos; }

  EFI_SEC_PEI_HAND_OFF Sec = {};
  PEI_DISPATCHER_STATE State = {};
  UINT8 *TemporaryRam = nullptr;
  UINT8 *Permanent = nullptr;
  UINTN PermanentSize = 0;
  std::vector<UINT8> Idt;
  UINTN ServicesSlotValue = 0;
  std::vector<std::pair<void *, size_t>> Mappings;
};
