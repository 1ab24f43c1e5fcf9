// A core of our own in place of the early-phase core, for proving the phase
// before on its own: it checks what SEC hands over (the record, the stack
// pattern, the interrupt table and its free slot, the platform-information
// PPI), prints one line per check on the debug port and ends the machine
// through the exit device with success only when all of them held.
#include <Library/BaseLib.h>
#include <Library/ByteReader.h>
#include <Library/DebugLib.h>
#include <Pi/PiPeiCis.h>
#include <Ppi/SecPlatformInformation.h>
#include <Ppi/TemporaryRamDone.h>
#include <Ppi/TemporaryRamSupport.h>

#include "../../Include/VmExitCodes.h"
#include "RunDxeLoader.h"

namespace {

const EFI_GUID kPlatformInformationGuid = EFI_SEC_PLATFORM_INFORMATION_GUID;
const EFI_GUID kTemporaryRamSupportGuid = EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID;
const EFI_GUID kTemporaryRamDoneGuid = EFI_PEI_TEMPORARY_RAM_DONE_PPI_GUID;
// Where the migration check puts temporary RAM: permanent memory of any
// machine we boot (16 MB and up).
constexpr UINTN kMigrateTo = 0x1000000;
constexpr UINT32 kHeapMarker = 0x48454150;  // "PAEH"

struct [[gnu::packed]] TableRegister {
  UINT16 Limit;
  UINTN Base;
};

inline void Out8(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }

UINTN gFailures;

void Check(BOOLEAN Holds, const CHAR8 *What) {
  DEBUG((DEBUG_INFO, "StandInCore: %a %a\n", Holds ? "ok" : "FAILED", What));
  if (!Holds) {
    gFailures++;
  }
}

BOOLEAN Inside(UINTN Base, UINTN Size, UINTN OuterBase, UINTN OuterSize) {
  return Base >= OuterBase && RangeInside(Base - OuterBase, Size, OuterSize);
}

// The address of a local of a fresh frame: where the stack is now.
[[gnu::noinline]] UINTN StackHere() {
  volatile UINTN Local = 0;
  UINTN Address = (UINTN)&Local;
  return Address;
}

// SEC's migration member moves the stack and the heap and returns on the
// moved stack.
// Once off temporary RAM, SEC's temporary-RAM-done member poisons it, so a
// pointer left behind into it shows. The hand-off record lived there too.
void CheckPoison(UINTN TemporaryRam, UINTN Size, const EFI_PEI_TEMPORARY_RAM_DONE_PPI *Ppi) {
  EFI_STATUS Status = Ppi->TemporaryRamDone();
  BOOLEAN Poisoned = TRUE;
  for (UINTN At = TemporaryRam; At < TemporaryRam + Size; At += 4) {
    Poisoned = Poisoned && *(volatile UINT32 *)At == 0xAFAFAFAF;
  }
  Check(!EFI_ERROR(Status) && Poisoned, "old temporary RAM poisoned");
}

void CheckMigration(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI *Ppi) {
  UINTN Heap = (UINTN)SecCoreData->PeiTemporaryRamBase;
  UINTN Stack = (UINTN)SecCoreData->StackBase;
  UINTN StackSize = SecCoreData->StackSize;
  *(volatile UINT32 *)Heap = kHeapMarker;
  EFI_STATUS Status = Ppi->TemporaryRamMigration(nullptr, (UINTN)SecCoreData->TemporaryRamBase, kMigrateTo,
                                                 SecCoreData->TemporaryRamSize);
  UINTN Now = StackHere();
  DEBUG((DEBUG_INFO, "StandInCore: migration %r, stack now at %p\n", Status, (VOID *)Now));
  Check(!EFI_ERROR(Status) && Now >= kMigrateTo && Now < kMigrateTo + StackSize, "running on the moved stack");
  Check(*(volatile UINT32 *)(kMigrateTo + StackSize) == kHeapMarker, "heap moved above the new stack");
  Check(Ppi->TemporaryRamMigration(nullptr, Stack, kMigrateTo, SecCoreData->TemporaryRamSize) ==
            EFI_INVALID_PARAMETER,
        "migration of a wrong range refused");
  (void)Heap;
}

}  // namespace

EFI_IMAGE_ENTRY VOID EFIAPI PhaseOneCoreEntry(const EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                              const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  UINTN Here = (UINTN)&Here;
  DEBUG((DEBUG_INFO, "StandInCore: entered, hand-off at %p, stack at %p\n", SecCoreData, (VOID *)Here));
  DEBUG((DEBUG_INFO, "StandInCore: BootFirmwareVolume=%p+0x%x TemporaryRam=%p+0x%x Heap=%p+0x%x Stack=%p+0x%x\n",
         SecCoreData->BootFirmwareVolumeBase, (UINT32)SecCoreData->BootFirmwareVolumeSize,
         SecCoreData->TemporaryRamBase, (UINT32)SecCoreData->TemporaryRamSize, SecCoreData->PeiTemporaryRamBase,
         (UINT32)SecCoreData->PeiTemporaryRamSize, SecCoreData->StackBase, (UINT32)SecCoreData->StackSize));

  Check(SecCoreData->DataSize == sizeof(*SecCoreData), "hand-off size");
  UINTN Volume = (UINTN)SecCoreData->BootFirmwareVolumeBase;
  Check(Volume == VM_EARLY_FV_BASE && *(const UINT32 *)(Volume + 40) == 0x4856465F &&
            *(const UINT64 *)(Volume + 32) == SecCoreData->BootFirmwareVolumeSize,
        "boot volume at 0x820000");
  UINTN Temp = (UINTN)SecCoreData->TemporaryRamBase;
  UINTN TempSize = SecCoreData->TemporaryRamSize;
  UINTN Heap = (UINTN)SecCoreData->PeiTemporaryRamBase;
  UINTN Stack = (UINTN)SecCoreData->StackBase;
  Check(Temp == VM_TEMP_RAM_BASE && TempSize == VM_TEMP_RAM_SIZE && Inside(Heap, SecCoreData->PeiTemporaryRamSize, Temp, TempSize) &&
            Inside(Stack, SecCoreData->StackSize, Temp, TempSize) &&
            (Heap + SecCoreData->PeiTemporaryRamSize <= Stack || Stack + SecCoreData->StackSize <= Heap),
        "temporary RAM, heap and stack");
  Check(Inside(Here, sizeof(Here), Stack, SecCoreData->StackSize), "running on the hand-off stack");

  // Untouched stack still holds the fill pattern from its base upward.
  UINTN Pattern = 0;
  for (const UINT32 *Word = (const UINT32 *)Stack; (UINTN)Word < Here && *Word == 0x5AA55AA5; Word++) {
    Pattern++;
  }
  DEBUG((DEBUG_INFO, "StandInCore: %d stack words hold the fill pattern\n", (UINT32)Pattern));
  Check(Pattern > 0 && Pattern * 4 < SecCoreData->StackSize, "stack fill pattern");

  TableRegister Idtr;
  __asm__ volatile("sidt %0" : "=m"(Idtr));
  UINTN GateSize = sizeof(UINTN) == 8 ? 16 : 8;
  DEBUG((DEBUG_INFO, "StandInCore: IDT at %p, limit 0x%x\n", (VOID *)Idtr.Base, (UINT32)Idtr.Limit));
  Check(Idtr.Limit + 1u >= 32 * GateSize, "at least 32 gates");
  Check(*(const UINT64 *)(Idtr.Base - 8) == 0, "free slot below the IDT");

  BOOLEAN Found = FALSE;
  const EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI *Migration = nullptr;
  const EFI_PEI_TEMPORARY_RAM_DONE_PPI *Done = nullptr;
  UINTN Count = 0;
  for (const EFI_PEI_PPI_DESCRIPTOR *D = PpiList; D != nullptr && Count < 64; D++, Count++) {
    if (CompareGuid(D->Guid, &kPlatformInformationGuid)) {
      const EFI_SEC_PLATFORM_INFORMATION_PPI *Ppi = (const EFI_SEC_PLATFORM_INFORMATION_PPI *)D->Ppi;
      EFI_SEC_PLATFORM_INFORMATION_RECORD Record;
      UINT64 Size = sizeof(Record);
      EFI_STATUS Status = Ppi->PlatformInformation(nullptr, &Size, &Record);
      DEBUG((DEBUG_INFO, "StandInCore: BIST %r 0x%x\n", Status, Record.Uint32));
      Found = !EFI_ERROR(Status) && Record.Uint32 == 0;
    }
    if (CompareGuid(D->Guid, &kTemporaryRamDoneGuid)) {
      Done = (const EFI_PEI_TEMPORARY_RAM_DONE_PPI *)D->Ppi;
    }
    if (CompareGuid(D->Guid, &kTemporaryRamSupportGuid)) {
      Migration = (const EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI *)D->Ppi;
    }
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  DEBUG((DEBUG_INFO, "StandInCore: %d PPIs from SEC\n", (UINT32)(Count + 1)));
  Check(Found, "platform information with BIST 0");
  // Last: afterwards this frame lives on the moved stack.
  if (Migration != nullptr) {
    CheckMigration(SecCoreData, Migration);
    if (Done != nullptr) {
      CheckPoison(Temp, TempSize, Done);
    }
  }

  DEBUG((DEBUG_INFO, "StandInCore: %a\n", gFailures == 0 ? "hand-off sound" : "hand-off WRONG"));
  if (gFailures == 0) {
    RunDxeLoaderIfPresent(Volume, (UINTN)*(const UINT64 *)(Volume + 32));
  }
  Out8(VM_EXIT_PORT, gFailures == 0 ? VM_EXIT_SUCCESS : VM_EXIT_BAD_HAND_OFF);
  for (;;) {
    __asm__ volatile("hlt");
  }
}
