// The stand-in's part in an S3 cycle: on a normal boot it does what the
// driver phase and an operating system would do before sleeping (lock
// boxes, S3 context, executor record, FACS, waking stub) and puts the
// machine to sleep; on the resume it writes each status code to the debug
// port as it is reported, so that the log shows them among the resume's
// own messages.
//
// A boot takes part only when QEMU's fw_cfg file "opt/tessel/s3" asks for
// it: "<resumes>,<vector bits>[,spoil|,smm32|,smm64]" (bits 16, 32 or 64),
// e.g. "2,16". With "spoil" the stub, before it sleeps again, points the
// in-place variable's lock box at the lock-box page itself, so that the next
// resume meets a table the operating system has tampered with. With "smm32"
// or "smm64" the machine has SMM's part too: a resume state (entered in
// 32-bit or long mode) named by the HOB the resume looks for, which the
// stand-in adds on each resume before it calls the resume PPI.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Pi/PiHob.h>
#include <Guid/S3LockBox.h>
#include <Pi/PiPeiCis.h>
#include <Ppi/ReportStatusCodeHandler.h>

#include "../Include/VmExitCodes.h"
#include "S3Code.h"
#include "S3Save.h"

namespace {

constexpr EFI_GUID kAcpiS3ContextGuid = ACPI_S3_CONTEXT_LOCK_BOX_GUID;
constexpr EFI_GUID kAcpiVariableGuid = ACPI_VARIABLE_LOCK_BOX_GUID;
constexpr EFI_GUID kExecutorVariableGuid = BOOT_SCRIPT_EXECUTOR_VARIABLE_LOCK_BOX_GUID;
constexpr EFI_GUID kExecutorCodeGuid = BOOT_SCRIPT_EXECUTOR_CODE_LOCK_BOX_GUID;
// A datum of the stand-in's own that only the restore of every in-place
// box brings back.
constexpr EFI_GUID kStandInDatumGuid = {0xB1B1FC4E, 0xB06A, 0x4CB0, {0x87, 0x9A, 0xCF, 0x0F, 0x74, 0x6E, 0x49, 0x75}};
constexpr EFI_GUID kRscHandlerGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;


#pragma pack(push, 1)
// The Firmware ACPI Control Structure, version 2 layout.
struct FACS {
  UINT32 Signature;
  UINT32 Length;
  UINT32 HardwareSignature;
  UINT32 FirmwareWakingVector;
  UINT32 GlobalLock;
  UINT32 Flags;
  UINT64 XFirmwareWakingVector;
  UINT8 Version;
  UINT8 Reserved[3];
  UINT32 OspmFlags;
  UINT8 Reserved1[24];
};
#pragma pack(pop)
static_assert(sizeof(FACS) == 64);
static_assert(__builtin_offsetof(FACS, XFirmwareWakingVector) == 0x18);
static_assert(__builtin_offsetof(FACS, OspmFlags) == 0x24);

// The driver phase's saved data, in pages of ACPI NVS the resume does not
// use (its memory is the S3 reserve above them).
struct SAVE_AREA {
  FACS Facs;                         // 64-byte aligned, as ACPI wants
  ACPI_S3_CONTEXT Context;
  UINT64 ExecutorRecord;             // BootScriptExecutorEntrypoint
  UINT64 ContextAddress[2];          // home, saved copy
  UINT64 ExecutorRecordAddress[2];   // home, saved copy
  UINT8 Variable[3][0x100];          // home, saved copy, reference
  UINT8 Datum[3][0x40];              // home, saved copy, reference
  UINT8 Executor[2][VM_S3_EXEC_LIMIT];  // saved copy, reference
};
constexpr UINTN kStackSize = 0x4000;
constexpr UINTN kSavePages = (sizeof(SAVE_AREA) + 0xFFF) / 0x1000 + kStackSize / 0x1000;

constexpr UINT64 kStaleMark = 0x656C617453736C54ull;  // "TslStale"

UINT32 PciRead32(UINT32 Device, UINT32 Function, UINT32 Register) {
  IoWrite32(0xCF8, 0x80000000u | (Device << 11) | (Function << 8) | Register);
  return IoRead32(0xCFC);
}

UINT8 CmosRead(UINT8 Index) {
  IoWrite8(0x70, Index);
  return IoRead8(0x71);
}

// The PM1a_CNT port of the power-management block that the machine
// start-up module set up: PIIX4 (0:1.3) or ICH9 (0:31.0), base + 4.
UINT16 Pm1aControlPort() {
  UINT16 HostBridge = (UINT16)(PciRead32(0, 0, 0) >> 16);
  UINT32 Base = HostBridge == 0x29C0 ? (PciRead32(31, 0, 0x40) & 0xFF80) : (PciRead32(1, 3, 0x40) & 0xFFC0);
  return (UINT16)(Base + 4);
}

BOOLEAN S3Offered() {
  UINT16 Item;
  UINT64 Size;
  UINT8 States[6] = {};
  if (EFI_ERROR(FwCfgLookupFile("etc/system-states", &Item, &Size)) || Size != sizeof(States)) {
    return FALSE;
  }
  FwCfgSelect(Item);
  return !EFI_ERROR(FwCfgReadData(sizeof(States), States)) && (States[3] & 0x80) != 0;
}

enum class Extra { None, Spoil, Smm32, Smm64 };

// "<resumes>,<bits>[,spoil|,smm32|,smm64]": both numbers decimal, resumes
// 1-255, bits 16, 32 or 64.
BOOLEAN ParseRequest(const CHAR8 *Text, UINTN Size, UINT32 *Cycles, UINT32 *Bits, Extra *What) {
  static const struct {
    const CHAR8 *Word;
    UINTN Length;
    Extra What;
  } kWords[] = {{",spoil", 6, Extra::Spoil}, {",smm32", 6, Extra::Smm32}, {",smm64", 6, Extra::Smm64}};
  *What = Extra::None;
  UINTN End = 0;
  while (End < Size && Text[End] != 0 && Text[End] != '\n') {
    End++;
  }
  for (const auto &W : kWords) {
    if (End > W.Length && MemCompare(Text + End - W.Length, W.Word, W.Length) == 0) {
      *What = W.What;
      End -= W.Length;
      break;
    }
  }
  UINT32 Values[2] = {};
  UINTN Which = 0;
  BOOLEAN Digits = FALSE;
  for (UINTN I = 0; I < End; I++) {
    if (Text[I] == ',' && Which == 0 && Digits) {
      Which = 1;
      Digits = FALSE;
    } else if (Text[I] >= '0' && Text[I] <= '9' && Values[Which] < 1000) {
      Values[Which] = Values[Which] * 10 + (UINT32)(Text[I] - '0');
      Digits = TRUE;
    } else {
      return FALSE;
    }
  }
  if (Which != 1 || !Digits || Values[0] == 0 || Values[0] > 255 ||
      (Values[1] != 16 && Values[1] != 32 && Values[1] != 64)) {
    return FALSE;
  }
  *Cycles = Values[0];
  *Bits = Values[1];
  return TRUE;
}

// The request of QEMU's command line; FALSE when there is none (or it is
// malformed, which is said).
BOOLEAN ReadRequest(UINT32 *Cycles, UINT32 *Bits, Extra *What) {
  UINT16 Item;
  UINT64 Size;
  if (!FwCfgProbe() || EFI_ERROR(FwCfgLookupFile("opt/tessel/s3", &Item, &Size))) {
    return FALSE;
  }
  CHAR8 Text[24] = {};
  if (Size != 0 && Size < sizeof(Text)) {
    FwCfgSelect(Item);
    if (!EFI_ERROR(FwCfgReadData((UINTN)Size, Text)) && ParseRequest(Text, (UINTN)Size, Cycles, Bits, What)) {
      return TRUE;
    }
  }
  DEBUG((DEBUG_ERROR, "VmDxeLoader: opt/tessel/s3 is not \"<resumes>,<16|32|64>[,spoil|,smm32|,smm64]\"; booting on\n"));
  return FALSE;
}

void AddBox(LOCK_BOX_ENTRY **At, const EFI_GUID &Guid, const void *Home, const void *Saved, UINT32 Length,
            BOOLEAN InPlace) {
  LOCK_BOX_ENTRY *Entry = (*At)++;
  Entry->Guid = Guid;
  Entry->HomeAddress = (UINTN)Home;
  Entry->SavedAddress = (UINTN)Saved;
  Entry->Length = Length;
  Entry->Flags = InPlace ? 1 : 0;
  DEBUG((DEBUG_INFO, "S3-SAVE box %g home=0x%lx saved=0x%lx length=0x%x flags=0x%lx\n", &Entry->Guid,
         Entry->HomeAddress, Entry->SavedAddress, Entry->Length, Entry->Flags));
}

void DumpFacs(const FACS *Facs) {
  static const CHAR8 kDigits[] = "0123456789abcdef";
  CHAR8 Hex[2 * sizeof(FACS) + 1];
  const UINT8 *Bytes = (const UINT8 *)Facs;
  for (UINTN I = 0; I < sizeof(FACS); I++) {
    Hex[2 * I] = kDigits[Bytes[I] >> 4];
    Hex[2 * I + 1] = kDigits[Bytes[I] & 0xF];
  }
  Hex[2 * sizeof(FACS)] = 0;
  DEBUG((DEBUG_INFO, "S3-FACS %a\n", Hex));
}

[[noreturn]] void Halt() {
  for (;;) {
    __asm__ volatile("cli; hlt");
  }
}

// A machine without S3 that is asked for an S3 cycle: leave the flag a
// resume would leave in CMOS and reset, so that the next boot shows what
// the machine start-up module makes of a stale flag.
[[noreturn]] void ResetWithStaleFlag() {
  DEBUG((DEBUG_INFO, "VmDxeLoader: the machine offers no S3; resetting with CMOS 0x0F=0xFE\n"));
  *(volatile UINT64 *)(UINTN)VM_S3_STALE_MARK = kStaleMark;
  IoWrite8(0x70, 0x0F);
  IoWrite8(0x71, 0xFE);
  IoWrite8(0xCF9, 0x02);
  IoWrite8(0xCF9, 0x06);
  Halt();
}

EFI_STATUS EFIAPI PrintStatusCode(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                  UINT32 Instance, const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *) {
  DEBUG((DEBUG_INFO, "STATUS-CODE type=0x%x value=0x%x instance=0x%x caller=%g\n", Type, Value, Instance,
         CallerId));
  return EFI_SUCCESS;
}

// SMM's part of a machine with SMM: its resume code and state, the page
// tables of its long mode, and the SMI entry the resume's SMIs reach.
void SaveSmmPart(BOOLEAN LongMode) {
  UINTN Length = (UINTN)(VmS3SmmEnd - VmS3SmmStart);
  ASSERT(Length <= VM_S3_SMM_STATE - VM_S3_SMM_BASE);
  MemCopy((VOID *)(UINTN)VM_S3_SMM_BASE, VmS3SmmStart, Length);
  UINT8 *State = (UINT8 *)(UINTN)VM_S3_SMM_STATE;
  MemZero(State, 0x62);
  UINT64 Fields[7] = {LongMode ? 0x34365F33534D4D53ull : 0x32335F33534D4D53ull,
                      VM_S3_SMM_BASE + (LongMode ? (UINTN)(VmS3Smm64 - VmS3SmmStart) : 0),
                      VM_S3_SMM_STACK,
                      VM_S3_SMM_STACK_SIZE,
                      0,
                      LongMode ? VM_S3_SMM_PAGES : 0,
                      0};
  MemCopy(State, Fields, sizeof(Fields));
  if (LongMode) {
    UINT64 *Pml4 = (UINT64 *)(UINTN)VM_S3_SMM_PAGES;
    UINT64 *Pdpt = Pml4 + 512;
    MemZero(Pml4, 6 * 0x1000);
    Pml4[0] = (UINTN)Pdpt | 0x3;
    for (UINTN Gb = 0; Gb < 4; Gb++) {
      UINT64 *Pd = Pml4 + 512 * (2 + Gb);
      Pdpt[Gb] = (UINTN)Pd | 0x3;
      for (UINTN I = 0; I < 512; I++) {
        Pd[I] = ((UINT64)Gb << 30) + ((UINT64)I << 21) + 0x83;
      }
    }
  }
  // RSM (0F AA): the handler returns at once.
  *(volatile UINT16 *)(UINTN)VM_S3_SMI_ENTRY = 0xAA0F;
  DEBUG((DEBUG_INFO, "S3-SAVE smm state=0x%x entry=0x%lx mode=%a\n", VM_S3_SMM_STATE, Fields[1],
         LongMode ? "long" : "32-bit"));
}

}  // namespace

BOOLEAN VmS3AfterStaleReset() {
  volatile UINT64 *Mark = (volatile UINT64 *)(UINTN)VM_S3_STALE_MARK;
  if (*Mark != kStaleMark) {
    return FALSE;
  }
  *Mark = 0;
  DEBUG((DEBUG_INFO, "VmDxeLoader: the boot after the stale S3 flag: boot mode normal, CMOS 0x0F=0x%x\n",
         CmosRead(0x0F)));
  return TRUE;
}

VOID VmS3BeforeResume(const EFI_PEI_SERVICES **Services) {
  EFI_PEI_RSC_HANDLER_PPI *Handlers = NULL;
  EFI_STATUS Status = (*Services)->LocatePpi(Services, &kRscHandlerGuid, 0, NULL, (VOID **)&Handlers);
  if (!EFI_ERROR(Status)) {
    Status = Handlers->Register(PrintStatusCode);
  }
  DEBUG((DEBUG_INFO, "VmDxeLoader: status codes to the debug port: %r\n", Status));
  UINT32 Cycles;
  UINT32 Bits;
  Extra What = Extra::None;
  if (!ReadRequest(&Cycles, &Bits, &What) || (What != Extra::Smm32 && What != Extra::Smm64)) {
    return;
  }
  // The SMRAM descriptor of the state: physical and processor start, size,
  // state.
  const UINT64 Descriptor[4] = {VM_S3_SMM_STATE, VM_S3_SMM_STATE, 0x800, 0};
  EFI_HOB_GUID_TYPE *Hob = NULL;
  Status = (*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)(sizeof(*Hob) + sizeof(Descriptor)),
                                  (VOID **)&Hob);
  if (!EFI_ERROR(Status)) {
    Hob->Name = kAcpiS3ContextGuid;
    MemCopy(Hob + 1, Descriptor, sizeof(Descriptor));
  }
  DEBUG((DEBUG_INFO, "VmDxeLoader: the SMM resume-state HOB: %r\n", Status));
}

VOID VmS3SaveAndSleep(const EFI_PEI_SERVICES **Services) {
  UINT32 Cycles = 0;
  UINT32 Bits = 0;
  Extra What = Extra::None;
  if (!ReadRequest(&Cycles, &Bits, &What)) {
    return;
  }
  if (!S3Offered()) {
    ResetWithStaleFlag();
  }
  UINTN ExecLength = (UINTN)(VmS3ExecEnd - VmS3ExecStart);
  UINTN WakeLength = (UINTN)(VmS3WakeEnd - VmS3WakeStart);
  ASSERT(ExecLength <= VM_S3_EXEC_LIMIT && WakeLength <= VM_S3_WAKE_DATA - VM_S3_WAKE_BASE);

  EFI_PHYSICAL_ADDRESS Pages = 0;
  EFI_STATUS Status = (*Services)->AllocatePages(Services, EfiACPIMemoryNVS, kSavePages, &Pages);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "VmDxeLoader: no memory for the S3 save: %r\n", Status));
    return;
  }
  MemFill((VOID *)(UINTN)Pages, kSavePages * 0x1000, 0);
  SAVE_AREA *Save = (SAVE_AREA *)(UINTN)Pages;
  UINTN StackBase = (UINTN)Pages + kSavePages * 0x1000 - kStackSize;

  // The operating system's part: the FACS and its waking stub.
  MemCopy((VOID *)(UINTN)VM_S3_WAKE_BASE, VmS3WakeStart, WakeLength);
  FACS *Facs = &Save->Facs;
  Facs->Signature = 0x53434146;  // "FACS"
  Facs->Length = sizeof(FACS);
  Facs->Version = 2;
  Facs->FirmwareWakingVector = VM_S3_WAKE_BASE;
  if (Bits >= 32) {
    Facs->XFirmwareWakingVector = VM_S3_WAKE_BASE + (UINTN)(VmS3Wake32 - VmS3WakeStart);
  }
  if (Bits == 64) {
    Facs->Flags = 0x2;
    Facs->OspmFlags = 0x1;
  }
  DumpFacs(Facs);

  // The driver phase's part: the executor, its record and stack, the S3
  // context, a variable restored in place, and the lock boxes naming them.
  MemCopy(Save->Executor[0], VmS3ExecStart, ExecLength);
  MemCopy(Save->Executor[1], VmS3ExecStart, ExecLength);
  for (UINTN I = 0; I < sizeof(Save->Variable[0]); I++) {
    Save->Variable[1][I] = Save->Variable[2][I] = (UINT8)(I * 7 + 0x31);
  }
  for (UINTN I = 0; I < sizeof(Save->Datum[0]); I++) {
    Save->Datum[1][I] = Save->Datum[2][I] = (UINT8)(0xE0 - I * 3);
  }
  Save->ExecutorRecord = VM_S3_EXEC_BASE;
  Save->Context.AcpiFacsTable = (UINTN)Facs;
  Save->Context.BootScriptStackBase = StackBase;
  Save->Context.BootScriptStackSize = kStackSize;
  Save->ContextAddress[0] = Save->ContextAddress[1] = (UINTN)&Save->Context;
  Save->ExecutorRecordAddress[0] = Save->ExecutorRecordAddress[1] = (UINTN)&Save->ExecutorRecord;

  *(volatile UINT32 *)LOCK_BOX_STORAGE_ADDRESS = LOCK_BOX_STORAGE_SIGNATURE;
  LOCK_BOX_ENTRY *At = (LOCK_BOX_ENTRY *)LOCK_BOX_TABLE_START;
  AddBox(&At, kAcpiS3ContextGuid, &Save->ContextAddress[0], &Save->ContextAddress[1], 8, FALSE);
  AddBox(&At, kAcpiVariableGuid, Save->Variable[0], Save->Variable[1], sizeof(Save->Variable[0]), TRUE);
  AddBox(&At, kExecutorVariableGuid, &Save->ExecutorRecordAddress[0], &Save->ExecutorRecordAddress[1], 8, FALSE);
  AddBox(&At, kExecutorCodeGuid, (VOID *)(UINTN)VM_S3_EXEC_BASE, Save->Executor[0], (UINT32)ExecLength, TRUE);
  AddBox(&At, kStandInDatumGuid, Save->Datum[0], Save->Datum[1], sizeof(Save->Datum[0]), TRUE);
  MemFill(At, sizeof(*At), 0);

  // The homes of the in-place boxes are left spoiled: only a restore makes
  // the executor runnable and the variable right again.
  MemFill(Save->Variable[0], sizeof(Save->Variable[0]), 0xA5);
  MemFill(Save->Datum[0], sizeof(Save->Datum[0]), 0x5A);
  MemFill((VOID *)(UINTN)VM_S3_EXEC_BASE, ExecLength, 0xCC);

  if (What == Extra::Smm32 || What == Extra::Smm64) {
    SaveSmmPart(What == Extra::Smm64);
  }

  WAKE_DATA *Data = (WAKE_DATA *)(UINTN)VM_S3_WAKE_DATA;
  MemFill(Data, sizeof(*Data), 0);
  Data->Pm1aCnt = Pm1aControlPort();
  Data->Cycles = Cycles;
  Data->BoxCount = 3;
  Data->Box[0] = {(UINT32)(UINTN)Save->Variable[0], (UINT32)(UINTN)Save->Variable[2], sizeof(Save->Variable[0]), 0};
  Data->Box[1] = {VM_S3_EXEC_BASE, (UINT32)(UINTN)Save->Executor[1], (UINT32)ExecLength, 0};
  Data->Box[2] = {(UINT32)(UINTN)Save->Datum[0], (UINT32)(UINTN)Save->Datum[2], sizeof(Save->Datum[0]), 0};
  if (What == Extra::Spoil) {
    Data->SpoilAt = (UINT32)(LOCK_BOX_TABLE_START + sizeof(LOCK_BOX_ENTRY) + __builtin_offsetof(LOCK_BOX_ENTRY, HomeAddress));
    Data->Spoil[0] = (UINT32)LOCK_BOX_STORAGE_ADDRESS;
  }
  DEBUG((DEBUG_INFO, "S3-SAVE context=0x%lx executor=0x%lx facs=0x%lx stack=0x%lx+0x%lx resumes=%u bits=%u\n",
         (UINT64)(UINTN)&Save->Context, (UINT64)VM_S3_EXEC_BASE, (UINT64)(UINTN)Facs, (UINT64)StackBase,
         (UINT64)kStackSize, Cycles, Bits));
  DEBUG((DEBUG_INFO, "VmDxeLoader: suspending to S3 through PM1a_CNT at 0x%x\n", Data->Pm1aCnt));
  __asm__ volatile("wbinvd" ::: "memory");
  IoWrite16(Data->Pm1aCnt, 0x2400);  // SLP_TYP 1 (S3), SLP_EN
  Halt();
}
