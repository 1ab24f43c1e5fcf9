// SleepWake's entry and the first half of the resume: the lock boxes that
// name the S3 context and the executor, checked and restored.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesLib.h>
#include <Pi/PiHob.h>

#include "SleepWake.h"

namespace {

constexpr EFI_GUID kS3Resume2PpiGuid = EFI_PEI_S3_RESUME2_PPI_GUID;
constexpr EFI_GUID kCallerId = {0x89E549B0, 0x7CFE, 0x449D, {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};
constexpr EFI_GUID kAcpiS3ContextGuid = ACPI_S3_CONTEXT_LOCK_BOX_GUID;
constexpr EFI_GUID kAcpiVariableGuid = ACPI_VARIABLE_LOCK_BOX_GUID;
constexpr EFI_GUID kExecutorVariableGuid = BOOT_SCRIPT_EXECUTOR_VARIABLE_LOCK_BOX_GUID;
constexpr EFI_GUID kExecutorCodeGuid = BOOT_SCRIPT_EXECUTOR_CODE_LOCK_BOX_GUID;

const EFI_PEI_S3_RESUME2_PPI kS3Resume2Ppi = {SleepWakeS3RestoreConfig2};
const EFI_PEI_PPI_DESCRIPTOR kS3Resume2Descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&kS3Resume2PpiGuid), const_cast<EFI_PEI_S3_RESUME2_PPI *>(&kS3Resume2Ppi)};

// Page tables, lock-box page, temporary RAM and the early volume's copy: the
// firmware's own low memory, which the resume runs on.
constexpr UINT64 kFirmwareLowBase = 0x800000;
constexpr UINT64 kFirmwareLowEnd = 0x900000;

// The restores' failures are assertions, except an entry the checks refused:
// the operating system can write the table, and an assertion would stop the
// machine for good where the caller can report the failed resume and end
// it.
VOID AssertUnlessRefused(EFI_STATUS Status) {
  if (Status != EFI_SECURITY_VIOLATION) {
    ASSERT_EFI_ERROR(Status);
  }
}

// A lock box holding an 8-byte address, and that address as a record of
// RecordSize readable bytes. 0 when either fails (reported).
UINT64 RestoreAddressBox(const EFI_GUID &Guid, UINTN RecordSize, const LOCK_BOX_RULES &Rules,
                         EFI_STATUS *Status) {
  UINT64 Address = 0;
  UINTN Length = sizeof(Address);
  *Status = RestoreLockBox(&Guid, &Address, &Length);
  // A box longer than the address it holds is an entry of the wrong size,
  // as one shorter is: refused below, not asserted.
  BOOLEAN TooLong = *Status == EFI_BUFFER_TOO_SMALL;
  if (!TooLong) {
    AssertUnlessRefused(*Status);
    if (EFI_ERROR(*Status)) {
      return 0;
    }
  }
  if (TooLong || Length != sizeof(Address) || EFI_ERROR(LockBoxCheckRead(Address, RecordSize, Rules))) {
    DEBUG((DEBUG_ERROR, "S3 resume: lock box %g names a record outside memory this build reaches\n", &Guid));
    *Status = EFI_SECURITY_VIOLATION;
    return 0;
  }
  return Address;
}

}  // namespace

VOID SleepWakeReport(UINT32 Type, UINT32 Value) {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  if (Services != NULL) {
    (*Services)->ReportStatusCode(Services, Type, Value, 0, &kCallerId, NULL);
  }
}

VOID SleepWakeRulesForMachine(LOCK_BOX_RULES *Rules) {
  MemZero(Rules, sizeof(*Rules));
  // Both builds run with at most 4 GB reachable: IA32 by its width, X64 by
  // the identity map the phase before sets up.
  Rules->Top = 0x100000000ull;
  Rules->Guard[0] = {LOCK_BOX_STORAGE_ADDRESS, LOCK_BOX_STORAGE_SIZE};
  Rules->Guard[1] = {kFirmwareLowBase, kFirmwareLowEnd - kFirmwareLowBase};
  const auto *Phit = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(FirstHobOfType(EFI_HOB_TYPE_HANDOFF));
  if (Phit != NULL && Phit->EfiMemoryTop > Phit->EfiMemoryBottom) {
    Rules->Guard[2] = {Phit->EfiMemoryBottom, Phit->EfiMemoryTop - Phit->EfiMemoryBottom};
  }
}

EFI_STATUS S3ResumeRestoreConfig(ACPI_S3_CONTEXT **AcpiS3Context,
                                 BOOT_SCRIPT_EXECUTOR_VARIABLE **EfiBootScriptExecutorVariable) {
  *AcpiS3Context = NULL;
  *EfiBootScriptExecutorVariable = NULL;
  LOCK_BOX_RULES Rules;
  LockBoxRulesGet(&Rules);

  EFI_STATUS Status;
  UINT64 Context = RestoreAddressBox(kAcpiS3ContextGuid, sizeof(ACPI_S3_CONTEXT), Rules, &Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = RestoreLockBox(&kAcpiVariableGuid, NULL, NULL);
  AssertUnlessRefused(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Executor =
      RestoreAddressBox(kExecutorVariableGuid, sizeof(BOOT_SCRIPT_EXECUTOR_VARIABLE), Rules, &Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = RestoreLockBox(&kExecutorCodeGuid, NULL, NULL);
  AssertUnlessRefused(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ASSERT_TEXT(Context != 0, "AcpiS3Context != ((void *) 0)");
  ASSERT_TEXT(Executor != 0, "EfiBootScriptExecutorVariable != ((void *) 0)");
  if (Context == 0 || Executor == 0) {
    return EFI_NOT_FOUND;
  }

  auto *S3Context = reinterpret_cast<ACPI_S3_CONTEXT *>(static_cast<UINTN>(Context));
  auto *Record = reinterpret_cast<BOOT_SCRIPT_EXECUTOR_VARIABLE *>(static_cast<UINTN>(Executor));
  UINT32 WakingVector = 0;
  if (!EFI_ERROR(LockBoxCheckRead(S3Context->AcpiFacsTable, FACS_BYTES_READ, Rules)) &&
      S3Context->AcpiFacsTable != 0) {
    MemCopy(&WakingVector,
            reinterpret_cast<const UINT8 *>(static_cast<UINTN>(S3Context->AcpiFacsTable)) +
                FACS_FIRMWARE_WAKING_VECTOR_OFFSET,
            sizeof(WakingVector));
  }
  DEBUG((DEBUG_INFO, "AcpiS3Context = %x\n", S3Context));
  DEBUG((DEBUG_INFO, "Waking Vector = %x\n", static_cast<UINTN>(WakingVector)));
  DEBUG((DEBUG_INFO, "AcpiS3Context->AcpiFacsTable = %x\n", static_cast<UINTN>(S3Context->AcpiFacsTable)));
  DEBUG((DEBUG_INFO, "AcpiS3Context->IdtrProfile = %x\n", static_cast<UINTN>(S3Context->IdtrProfile)));
  DEBUG((DEBUG_INFO, "AcpiS3Context->S3NvsPageTableAddress = %x\n",
         static_cast<UINTN>(S3Context->S3NvsPageTableAddress)));
  DEBUG((DEBUG_INFO, "AcpiS3Context->S3DebugBufferAddress = %x\n",
         static_cast<UINTN>(S3Context->S3DebugBufferAddress)));
  DEBUG((DEBUG_INFO, "AcpiS3Context->BootScriptStackBase = %x\n",
         static_cast<UINTN>(S3Context->BootScriptStackBase)));
  DEBUG((DEBUG_INFO, "AcpiS3Context->BootScriptStackSize = %x\n",
         static_cast<UINTN>(S3Context->BootScriptStackSize)));
  DEBUG((DEBUG_INFO, "EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = %x\n",
         static_cast<UINTN>(Record->BootScriptExecutorEntrypoint)));

  Status = RestoreAllLockBoxInPlace();
  if (EFI_ERROR(Status)) {
    return Status;
  }

  if (SleepWakeSmmResumeStateHob(NULL) != NULL) {
    // The X64 build has no way into SMM's resume code; the IA32 build
    // enters it next (S3ResumeEnterSmm).
    if (sizeof(UINTN) != sizeof(UINT32)) {
      ASSERT_TEXT(sizeof(UINTN) == sizeof(UINT32), "sizeof (UINTN) == sizeof (UINT32)");
      return EFI_UNSUPPORTED;
    }
  }
  *AcpiS3Context = S3Context;
  *EfiBootScriptExecutorVariable = Record;
  return EFI_SUCCESS;
}

EFI_STATUS S3Resume(VOID) {
  DEBUG((DEBUG_INFO, "Enter S3 PEIM\r\n"));
  ACPI_S3_CONTEXT *Context = NULL;
  BOOT_SCRIPT_EXECUTOR_VARIABLE *Record = NULL;
  EFI_STATUS Status = S3ResumeRestoreConfig(&Context, &Record);
  if (EFI_ERROR(Status)) {
    // What the operating system left cannot be resumed into: the same report
    // as a missing waking vector, and the caller stops.
    SleepWakeReport(S3_ERROR_MAJOR, S3_EC_S3_OS_WAKE_ERROR);
    return Status;
  }
  if (sizeof(UINTN) == sizeof(UINT32)) {
    // SMM's resume code, when there is one, comes back at the boot script.
    Status = S3ResumeEnterSmm(Context, Record);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return S3ResumeExecuteBootScript(Context, Record);
}

EFI_STATUS EFIAPI SleepWakeS3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI *) {
  // The early phase's memory is known only now, after the move into it.
  LOCK_BOX_RULES Rules;
  SleepWakeRulesForMachine(&Rules);
  LockBoxTableSet(LOCK_BOX_TABLE_START, LOCK_BOX_TABLE_END, Rules);
  return S3Resume();
}

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI SleepWakeEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  EFI_STATUS Status = AcpiTimerLibConstructor();
  ASSERT_EFI_ERROR(Status);
  LOCK_BOX_RULES Rules;
  SleepWakeRulesForMachine(&Rules);
  LockBoxTableSet(LOCK_BOX_TABLE_START, LOCK_BOX_TABLE_END, Rules);
  LockBoxStorageInit(LOCK_BOX_STORAGE_ADDRESS);
  Status = (*PeiServices)->InstallPpi(PeiServices, &kS3Resume2Descriptor);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}
