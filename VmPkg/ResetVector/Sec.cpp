// The phase before the early-phase core, for the virtual machine: puts the
// volumes where they run, sets up the interrupt table, finds the core in the
// early-phase volume and enters it with the hand-off record and the PPIs of
// this phase. It runs from the flash, on the stack the reset vector set up
// in temporary RAM, and keeps nothing writable in its image (the flash).
#include <Pi/PiPeiCis.h>
#include <Ppi/SecPlatformInformation.h>
#include <Ppi/TemporaryRamDone.h>
#include <Ppi/TemporaryRamSupport.h>

#include "../Include/VmExitCodes.h"

namespace {

constexpr UINTN kStackBase = VM_TEMP_RAM_BASE + VM_HEAP_SIZE;
constexpr UINTN kStackSize = VM_TEMP_RAM_SIZE - VM_HEAP_SIZE;
constexpr UINTN kIdtBase = VM_IDT_SLOT + sizeof(UINT64);
constexpr UINTN kIdtGates = 32;
// What temporary RAM holds once the core says it no longer uses it, so that
// a pointer left behind into it shows at once.
constexpr UINT32 kPoison = 0xAFAFAFAF;

// ---------------------------------------------------------------- ports

inline void Out8(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }

void Print(const char *Text) {
  while (*Text != '\0') {
    Out8(0x402, (UINT8)*Text++);
  }
}

void PrintHex(UINT64 Value) {
  char Digits[19];
  Digits[0] = '0';
  Digits[1] = 'x';
  for (int I = 0; I < 16; I++) {
    UINT8 Nibble = (UINT8)((Value >> (60 - 4 * I)) & 0xF);
    Digits[2 + I] = (char)(Nibble < 10 ? '0' + Nibble : 'A' + Nibble - 10);
  }
  Digits[18] = '\0';
  Print(Digits);
}

[[noreturn]] void Exit(UINT8 Code) {
  Out8(VM_EXIT_PORT, Code);
  for (;;) {
    __asm__ volatile("cli; hlt");
  }
}

// ---------------------------------------------------------------- memory

UINT32 Read32(UINTN Address) { return *(volatile UINT32 *)Address; }
UINT16 Read16(UINTN Address) { return *(volatile UINT16 *)Address; }
UINT8 Read8(UINTN Address) { return *(volatile UINT8 *)Address; }

void Copy(UINTN To, UINTN From, UINTN Size) {
  __asm__ volatile("rep movsb" : "+D"(To), "+S"(From), "+c"(Size) : : "memory");
}

void Fill32(UINTN To, UINT32 Value, UINTN Words) {
  __asm__ volatile("rep stosl" : "+D"(To), "+c"(Words) : "a"(Value) : "memory");
}

// ---------------------------------------------------------------- volumes

// The volume header at Address, checked against the Limit bytes it may
// occupy; returns its length, 0 when it is not a volume.
UINTN VolumeLength(UINTN Address, UINTN Limit) {
  if (Limit < 0x48 || Read32(Address + 40) != 0x4856465F) {  // "_FVH"
    return 0;
  }
  UINT64 Length = *(volatile UINT64 *)(Address + 32);
  UINT16 HeaderLength = Read16(Address + 48);
  if (Length > Limit || Length < HeaderLength || HeaderLength < 0x48 || (HeaderLength & 1) != 0) {
    return 0;
  }
  UINT16 Sum = 0;
  for (UINTN I = 0; I < HeaderLength; I += 2) {
    Sum = (UINT16)(Sum + Read16(Address + I));
  }
  return Sum == 0 ? (UINTN)Length : 0;
}

// Copies the volume stored at flash offset Offset (at most Size bytes) to
// where it runs. A missing volume leaves that memory alone.
void PlaceVolume(const char *What, UINTN Offset, UINTN Size, UINTN RunAt) {
  UINTN From = VM_FLASH_BASE + Offset;
  UINTN Length = VolumeLength(From, Size);
  Print("SEC: ");
  Print(What);
  if (Length == 0) {
    Print(" volume missing\n");
    return;
  }
  Copy(RunAt, From, Length);
  Print(" volume at ");
  PrintHex(RunAt);
  Print("\n");
}

// A section of type SectionType directly inside the file [Data, End);
// returns the address of its data and its data size, or 0.
UINTN FindSection(UINTN Data, UINTN End, UINT8 SectionType, UINTN *DataSize) {
  while (Data < End && End - Data >= 4) {
    UINT32 Word = Read32(Data);
    UINTN Size = Word & 0xFFFFFF;
    UINTN Header = 4;
    if (Size == 0xFFFFFF) {
      if (End - Data < 8) {
        return 0;
      }
      Size = Read32(Data + 4);
      Header = 8;
    }
    if (Size < Header || Size > End - Data) {
      return 0;
    }
    if ((UINT8)(Word >> 24) == SectionType) {
      *DataSize = Size - Header;
      return Data + Header;
    }
    Size = (Size + 3) & ~(UINTN)3;
    if (Size > End - Data) {
      return 0;
    }
    Data += Size;
  }
  return 0;
}

// The entry point of the first file of type 0x04 (the core) in the volume
// at Volume, from its PE32 or TE image, which runs in place; 0 if none.
UINTN FindCoreEntry(UINTN Volume, UINTN Length) {
  UINTN At = Volume + Read16(Volume + 48);
  UINTN End = Volume + Length;
  bool Erased1 = (Read32(Volume + 44) & 0x800) != 0;
  while (At < End && End - At >= 24) {
    UINT8 State = Read8(At + 23);
    if (Erased1) {
      State = (UINT8)~State;
    }
    UINTN Size = Read32(At + 20) & 0xFFFFFF;
    UINTN Header = 24;
    if ((Read8(At + 19) & 0x01) != 0) {
      if (End - At < 32) {
        return 0;
      }
      Size = (UINTN) * (volatile UINT64 *)(At + 24);
      Header = 32;
    }
    if (Read32(At) == 0xFFFFFFFF && Read32(At + 4) == 0xFFFFFFFF && Size == 0xFFFFFF) {
      return 0;  // free space
    }
    if (Size < Header || Size > End - At) {
      return 0;
    }
    // Header valid and data valid, not marked deleted.
    if (Read8(At + 18) == 0x04 && (State & 0x06) == 0x06 && (State & 0x08) == 0) {
      UINTN ImageSize = 0;
      UINTN Image = FindSection(At + Header, At + Size, 0x10, &ImageSize);
      if (Image != 0 && ImageSize >= 0x40 && Read16(Image) == 0x5A4D) {
        UINTN Pe = Read32(Image + 0x3C);
        if (Pe < ImageSize && ImageSize - Pe >= 0x2C && Read32(Image + Pe) == 0x00004550) {
          // The image runs in place: its entry must lie in its stored bytes.
          UINTN EntryRva = Read32(Image + Pe + 0x28);
          return EntryRva != 0 && EntryRva < ImageSize ? Image + EntryRva : 0;
        }
        return 0;
      }
      Image = FindSection(At + Header, At + Size, 0x12, &ImageSize);
      if (Image != 0 && ImageSize >= 40 && Read16(Image) == 0x5A56) {
        // Entry point as in the PE image, less the headers the TE form cut.
        UINTN Stripped = Read16(Image + 6);
        UINTN EntryRva = Read32(Image + 8);
        if (EntryRva + 40 < Stripped || EntryRva + 40 - Stripped >= ImageSize) {
          return 0;
        }
        return Image + EntryRva + 40 - Stripped;
      }
      return 0;
    }
    At += (Size + 7) & ~(UINTN)7;
  }
  return 0;
}

// ---------------------------------------------------------------- interrupts

struct [[gnu::packed]] TableRegister {
  UINT16 Limit;
  UINTN Base;
};

extern "C" char SecExceptionStubs[];

void SetUpInterruptTable() {
#if defined(MDE_CPU_X64)
  constexpr UINTN kGateSize = 16;
#else
  constexpr UINTN kGateSize = 8;
#endif
  // The slot below the table stays free for the core's services pointer.
  Fill32(VM_IDT_SLOT, 0, (sizeof(UINT64) + kIdtGates * kGateSize) / 4);
  UINT16 CodeSelector;
  __asm__ volatile("mov %%cs, %0" : "=r"(CodeSelector));
  for (UINTN Vector = 0; Vector < kIdtGates; Vector++) {
    UINTN Handler = (UINTN)SecExceptionStubs + 16 * Vector;
    volatile UINT32 *Gate = (volatile UINT32 *)(kIdtBase + Vector * kGateSize);
    Gate[0] = (UINT32)((Handler & 0xFFFF) | ((UINT32)CodeSelector << 16));
    Gate[1] = (UINT32)((Handler & 0xFFFF0000) | 0x8E00);  // present, interrupt gate
#if defined(MDE_CPU_X64)
    Gate[2] = (UINT32)((UINT64)Handler >> 32);
    Gate[3] = 0;
#endif
  }
  TableRegister Idtr = {(UINT16)(kIdtGates * kGateSize - 1), kIdtBase};
  __asm__ volatile("lidt %0" : : "m"(Idtr));
}

// ---------------------------------------------------------------- PPIs

EFI_STATUS EFIAPI PlatformInformation(const EFI_PEI_SERVICES **, UINT64 *StructureSize,
                                      EFI_SEC_PLATFORM_INFORMATION_RECORD *Record) {
  if (StructureSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (*StructureSize < sizeof(*Record) || Record == NULL) {
    *StructureSize = sizeof(*Record);
    return EFI_BUFFER_TOO_SMALL;
  }
  // The self-test result of the processor that ran the reset vector (QEMU
  // always reports 0), kept by SecMain outside temporary RAM.
  Record->Uint32 = *(volatile UINT32 *)VM_SEC_DATA;
  *StructureSize = sizeof(*Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PlatformInformation2(const EFI_PEI_SERVICES **, UINT64 *StructureSize,
                                       EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Record) {
  if (StructureSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (*StructureSize < sizeof(*Record) || Record == NULL) {
    *StructureSize = sizeof(*Record);
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT32 ApicId;
  __asm__ volatile("cpuid" : "=b"(ApicId) : "a"(1), "c"(0) : "edx");
  Record->NumberOfCpus = 1;
  Record->CpuInstance[0].CpuLocation = ApicId >> 24;
  Record->CpuInstance[0].InfoRecord.Uint32 = *(volatile UINT32 *)VM_SEC_DATA;
  *StructureSize = sizeof(*Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TemporaryRamDone() {
  Fill32(VM_TEMP_RAM_BASE, kPoison, VM_TEMP_RAM_SIZE / 4);
  Print("SEC: temporary RAM poisoned\n");
  return EFI_SUCCESS;
}

const EFI_GUID kPlatformInformationGuid = EFI_SEC_PLATFORM_INFORMATION_GUID;
const EFI_GUID kPlatformInformation2Guid = EFI_SEC_PLATFORM_INFORMATION2_GUID;
const EFI_GUID kTemporaryRamDoneGuid = EFI_PEI_TEMPORARY_RAM_DONE_PPI_GUID;
const EFI_SEC_PLATFORM_INFORMATION_PPI kPlatformInformationPpi = {PlatformInformation};
const EFI_SEC_PLATFORM_INFORMATION2_PPI kPlatformInformation2Ppi = {PlatformInformation2};
const EFI_PEI_TEMPORARY_RAM_DONE_PPI kTemporaryRamDonePpi = {TemporaryRamDone};

#if defined(VM_TEMP_RAM_SUPPORT) && VM_TEMP_RAM_SUPPORT
// In ResetVector.S: it returns on another stack, which C cannot express.
extern "C" EFI_STATUS EFIAPI SecTemporaryRamMigration(const EFI_PEI_SERVICES **PeiServices,
                                                      EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                                      EFI_PHYSICAL_ADDRESS PermanentMemoryBase, UINTN CopySize);
const EFI_GUID kTemporaryRamSupportGuid = EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID;
const EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI kTemporaryRamSupportPpi = {SecTemporaryRamMigration};
#endif

const EFI_PEI_PPI_DESCRIPTOR kPpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&kPlatformInformationGuid, (VOID *)&kPlatformInformationPpi},
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&kPlatformInformation2Guid, (VOID *)&kPlatformInformation2Ppi},
#if defined(VM_TEMP_RAM_SUPPORT) && VM_TEMP_RAM_SUPPORT
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&kTemporaryRamSupportGuid, (VOID *)&kTemporaryRamSupportPpi},
#endif
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&kTemporaryRamDoneGuid,
     (VOID *)&kTemporaryRamDonePpi},
};

typedef VOID(EFIAPI *CORE_ENTRY)(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_PPI_DESCRIPTOR *PpiList);

}  // namespace

// The compiler may call these for copies and clears of records.
extern "C" void *memcpy(void *To, const void *From, size_t Size) {
  Copy((UINTN)To, (UINTN)From, Size);
  return To;
}

extern "C" void *memset(void *To, int Value, size_t Size) {
  UINT8 *P = (UINT8 *)To;
  while (Size-- != 0) {
    *P++ = (UINT8)Value;
  }
  return To;
}

extern "C" [[noreturn]] void SecException(UINTN Vector, UINTN ErrorCode, UINTN ReturnAddress) {
  Print("SEC: CPU exception ");
  PrintHex(Vector);
  Print(" error code ");
  PrintHex(ErrorCode);
  Print(" at ");
  PrintHex(ReturnAddress);
  Print("\n");
  Exit(VM_EXIT_CPU_EXCEPTION);
}

extern "C" [[noreturn]] void SecMain(UINT32 Bist) {
  *(volatile UINT32 *)VM_SEC_DATA = Bist;
  Print(sizeof(UINTN) == 8 ? "SEC: X64 reset\n" : "SEC: IA32 reset\n");
#if defined(VM_TEMP_RAM_SUPPORT) && VM_TEMP_RAM_SUPPORT
  Print("SEC: offering temporary-RAM migration\n");
#endif
  PlaceVolume("early-phase", VM_EARLY_FV_OFFSET, VM_EARLY_FV_SIZE, VM_EARLY_FV_BASE);
  PlaceVolume("driver-phase", VM_DRIVER_FV_OFFSET, VM_DRIVER_FV_SIZE, VM_DRIVER_FV_BASE);
  SetUpInterruptTable();

  UINTN Length = VolumeLength(VM_EARLY_FV_BASE, VM_EARLY_FV_SIZE);
  UINTN Entry = Length == 0 ? 0 : FindCoreEntry(VM_EARLY_FV_BASE, Length);
  if (Entry == 0) {
    Print("SEC: no early-phase core found\n");
    Exit(VM_EXIT_NO_CORE);
  }

  EFI_SEC_PEI_HAND_OFF HandOff = {};
  HandOff.DataSize = sizeof(HandOff);
  HandOff.BootFirmwareVolumeBase = (VOID *)(UINTN)VM_EARLY_FV_BASE;
  HandOff.BootFirmwareVolumeSize = Length;
  HandOff.TemporaryRamBase = (VOID *)(UINTN)VM_TEMP_RAM_BASE;
  HandOff.TemporaryRamSize = VM_TEMP_RAM_SIZE;
  HandOff.PeiTemporaryRamBase = (VOID *)(UINTN)VM_TEMP_RAM_BASE;
  HandOff.PeiTemporaryRamSize = VM_HEAP_SIZE;
  HandOff.StackBase = (VOID *)kStackBase;
  HandOff.StackSize = kStackSize;

  Print("SEC: entering the core at ");
  PrintHex(Entry);
  Print("\n");
  ((CORE_ENTRY)Entry)(&HandOff, kPpiList);
  Print("SEC: the core returned\n");
  Exit(VM_EXIT_CORE_RETURNED);
}
