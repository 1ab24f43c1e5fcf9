// The SMM side of a resume in the 32-bit build: SMRAM opened for SMM's own
// resume code, which comes back to the boot script; before the script an
// SMI to every processor, SMRAM closed and locked, and S3SmmInitDone.
#include <Library/BaseMemoryLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesLib.h>
#include <Pi/PiHob.h>

#include "SleepWake.h"

namespace {

// The SMM resume-state HOB shares its GUID with the S3-context lock box.
constexpr EFI_GUID kSmmS3ResumeStateHobGuid = ACPI_S3_CONTEXT_LOCK_BOX_GUID;
constexpr EFI_GUID kMmAccessPpiGuid = PEI_MM_ACCESS_PPI_GUID;
constexpr EFI_GUID kS3SmmInitDoneGuid = {0x8F9D4825, 0x797D, 0x48FC, {0x84, 0x71, 0x84, 0x50, 0x25, 0x79, 0x2E, 0xF6}};
// The PPI carries no interface: its being installed is the whole message. The cast is there
// because the descriptor's GUID pointer is not const.
const EFI_PEI_PPI_DESCRIPTOR kS3SmmInitDone = {0x80000010u, const_cast<EFI_GUID *>(&kS3SmmInitDoneGuid), NULL};

// The two commands differ in 0x000C0000, the local APIC's destination shorthand. With it no target
// id is needed; without it the command goes to the id passed along.
constexpr UINT32 kSmiAllExcludingSelf = 0x000C4200;
constexpr UINT32 kSmiOne = 0x4200;

// The SMM access PPI, or NULL.
PEI_MM_ACCESS_PPI *MmAccess(VOID) {
  PEI_MM_ACCESS_PPI *Ppi = NULL;
  if (EFI_ERROR(EarlyLocatePpi(&kMmAccessPpiGuid, 0, NULL, reinterpret_cast<VOID **>(&Ppi)))) {
    return NULL;
  }
  return Ppi;
}

// Action for region 0, 1, 2, ... until one fails.
VOID EveryRegion(PEI_MM_ACCESS_PPI *Ppi, PEI_MM_REGION_ACTION Action) {
  auto **Services = const_cast<EFI_PEI_SERVICES **>(GetServicesPointer());
  // The loop condition does the work, and the first failing index is the end: with two regions the
  // calls are 0, 1 and 2. Action has to fail past the last region, or the loop does not end.
  for (UINTN Index = 0; !EFI_ERROR(Action(Services, Ppi, Index)); Index++) {
  }
}

}  // namespace

const UINT8 *SleepWakeSmmResumeStateHob(UINTN *DataSize) {
  for (auto *Hob = static_cast<const UINT8 *>(FirstHobOfType(EFI_HOB_TYPE_GUID_EXTENSION)); Hob != NULL;) {
    const auto *Guid = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
    if (MemCompare(&Guid->Name, &kSmmS3ResumeStateHobGuid, sizeof(EFI_GUID)) == 0) {
      // HobLength counts the header as well, so a HOB of 56 bytes with its 24-byte header gives a
      // DataSize of 32.
      if (DataSize != NULL) {
        *DataSize = Guid->Header.HobLength - sizeof(*Guid);
      }
      return Hob + sizeof(*Guid);
    }
    // Steps past the present HOB by its own length; a search from Hob itself would find the same
    // one again.
    Hob = static_cast<const UINT8 *>(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Hob + Guid->Header.HobLength));
  }
  return NULL;
}

EFI_STATUS S3ResumeEnterSmm(ACPI_S3_CONTEXT *AcpiS3Context,
                            BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable) {
  UINTN DataSize = 0;
  const UINT8 *Data = SleepWakeSmmResumeStateHob(&DataSize);
  if (Data == NULL) {
    return EFI_SUCCESS;
  }
  PEI_MM_ACCESS_PPI *Access = MmAccess();
  // The regions are opened before State is touched below, because the state lies in SMRAM.
  if (Access != NULL) {
    EveryRegion(Access, Access->Open);
  }
  // The state's address is the descriptor's second UINT64; a HOB too short
  // to hold it names no state.
  UINT64 Address = 0;
  if (DataSize >= 2 * sizeof(UINT64)) {
    MemCopy(&Address, Data + sizeof(UINT64), sizeof(Address));
  }
  // The bound keeps the 0x62 bytes of the state from wrapping and the cast to UINTN from losing
  // bits: in the 32-bit build 0xFFFFFF9D is the last address taken.
  if (Address == 0 || Address > MAX_UINTN - sizeof(SMM_S3_RESUME_STATE)) {
    DEBUG((DEBUG_ERROR, "S3 resume: the SMM resume-state HOB names no state\n"));
    return EFI_SUCCESS;
  }
  auto *State = reinterpret_cast<SMM_S3_RESUME_STATE *>(static_cast<UINTN>(Address));
  // The address of this local marks a point in the present stack; S3ResumeExecuteBootScript is to
  // run from there, with the two contexts stored below, when SMM comes back.
  UINT8 Here = 0;
  State->ReturnCs = SleepWakeReadCs();
  State->ReturnEntryPoint = reinterpret_cast<UINTN>(&S3ResumeExecuteBootScript);
  State->ReturnContext1 = reinterpret_cast<UINTN>(AcpiS3Context);
  State->ReturnContext2 = reinterpret_cast<UINTN>(EfiBootScriptExecutorVariable);
  State->ReturnStackPointer = reinterpret_cast<UINTN>(&Here);

  // In the 32-bit build the casts keep the low half of a field, so the signature "SMMS3_32" prints
  // as 534D4D53.
  DEBUG((DEBUG_INFO, "SMM S3 Signature                = %x\n", static_cast<UINTN>(State->Signature)));
  DEBUG((DEBUG_INFO, "SMM S3 Stack Base               = %x\n", static_cast<UINTN>(State->SmmS3StackBase)));
  DEBUG((DEBUG_INFO, "SMM S3 Stack Size               = %x\n", static_cast<UINTN>(State->SmmS3StackSize)));
  DEBUG((DEBUG_INFO, "SMM S3 Resume Entry Point       = %x\n", static_cast<UINTN>(State->SmmS3ResumeEntryPoint)));
  DEBUG((DEBUG_INFO, "SMM S3 CR0                      = %x\n", static_cast<UINTN>(State->SmmS3Cr0)));
  DEBUG((DEBUG_INFO, "SMM S3 CR3                      = %x\n", static_cast<UINTN>(State->SmmS3Cr3)));
  DEBUG((DEBUG_INFO, "SMM S3 CR4                      = %x\n", static_cast<UINTN>(State->SmmS3Cr4)));
  DEBUG((DEBUG_INFO, "SMM S3 Return CS                = %x\n", static_cast<UINTN>(State->ReturnCs)));
  DEBUG((DEBUG_INFO, "SMM S3 Return Entry Point       = %x\n", static_cast<UINTN>(State->ReturnEntryPoint)));
  DEBUG((DEBUG_INFO, "SMM S3 Return Context1          = %x\n", static_cast<UINTN>(State->ReturnContext1)));
  DEBUG((DEBUG_INFO, "SMM S3 Return Context2          = %x\n", static_cast<UINTN>(State->ReturnContext2)));
  DEBUG((DEBUG_INFO, "SMM S3 Return Stack Pointer     = %x\n", static_cast<UINTN>(State->ReturnStackPointer)));
  DEBUG((DEBUG_INFO, "SMM S3 Smst                     = %x\n", static_cast<UINTN>(State->Smst)));

  // The stack grows down, so it starts at base plus size.
  UINT64 StackTop = State->SmmS3StackBase + State->SmmS3StackSize;
  if (State->Signature == SMM_S3_RESUME_SMM_32) {
    StackSwitch(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(static_cast<UINTN>(State->SmmS3ResumeEntryPoint)),
                AcpiS3Context, NULL, reinterpret_cast<VOID *>(static_cast<UINTN>(StackTop)));
  } else if (State->Signature == SMM_S3_RESUME_SMM_64) {
    // Interrupts go off first, as the present handlers cannot serve long mode. The GDT must be
    // loaded before the jump, which goes through its selector 0x38.
    InterruptsDisable();
    SleepWakeLoadGdt();
    SMM_LONG_MODE_JUMP Jump = {State->SmmS3ResumeEntryPoint, reinterpret_cast<UINTN>(AcpiS3Context), 0, StackTop,
                               State->SmmS3Cr3};
    SleepWakeEnterLongMode(&Jump);
  } else {
    // The regions opened above stay open on this path until S3ResumeSmmBeforeScript closes them.
    return EFI_SUCCESS;
  }
  // SMM's resume code returned here instead of coming back to the script.
  SleepWakeReport(S3_ERROR_MAJOR, S3_EC_S3_OS_WAKE_ERROR);
  return EFI_ABORTED;
}

VOID S3ResumeSmmBeforeScript(VOID) {
  // The shorthand leaves the sender out, so a second command addresses this processor by its own
  // APIC id.
  ApicSendIpi(kSmiAllExcludingSelf, 0);
  ApicSendIpi(kSmiOne, ApicIdRead());
  PEI_MM_ACCESS_PPI *Access = MmAccess();
  if (Access != NULL) {
    DEBUG((DEBUG_INFO, "Close all SMRAM regions before executing boot script\n"));
    // Close has gone over the regions before Lock starts, so that they are locked in their closed
    // state.
    EveryRegion(Access, Access->Close);
    DEBUG((DEBUG_INFO, "Lock all SMRAM regions before executing boot script\n"));
    EveryRegion(Access, Access->Lock);
  }
  DEBUG((DEBUG_INFO, "Signal S3SmmInitDone\n"));
  // The PPI database keeps the descriptor's address, which is why the descriptor has static
  // storage.
  EFI_STATUS Status = EarlyInstallPpi(&kS3SmmInitDone);
  ASSERT_EFI_ERROR(Status);
  CommunicateSignal(&kS3SmmInitDoneGuid);
}
