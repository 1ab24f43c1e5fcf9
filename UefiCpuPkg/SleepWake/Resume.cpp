// The second half of the resume: the boot-script executor on its own stack,
// and from its come-back the signals and the jump to the waking vector.
#include <Library/BaseMemoryLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/EndOfPeiPhase.h>

#include "SleepWake.h"

namespace {

// Runs the boot script on a separate stack and afterwards hands the machine to the operating
// system. S3ResumeExecuteBootScript checks where the executor lies, stores the way back in a
// PEI_S3_RESUME_STATE and switches stacks. The executor is expected to continue at S3ResumeBootOs
// with the same context and state. There S3ResumeBootOsPrepare restores the interrupt table, sends
// the signals and picks the wake path, and S3ResumeBootOs makes the jump or halts. Control does
// not return to the first function on the normal path.
constexpr EFI_GUID kBootScriptReplayedGuid = {0x88C9D306, 0x0900, 0x4EB5, {0x82, 0x60, 0x3E, 0x2D, 0xBE, 0xDA, 0x1F, 0x89}};
constexpr EFI_GUID kEndOfPeiGuid = EFI_END_OF_PEI_PPI_GUID;
constexpr EFI_GUID kEndOfS3ResumeGuid = {0x96F5296D, 0x05F7, 0x4F3C, {0x84, 0x67, 0xE4, 0x56, 0x89, 0x0E, 0x0C, 0xB5}};
constexpr EFI_GUID kSmmCommunicationPpiGuid = SMM_COMMUNICATION_PPI_GUID;

constexpr UINTN kSignalFlags = 0x80000010u;
// The interface is null because installing the descriptor is the whole message; a listener gets
// nothing but the GUID.
const EFI_PEI_PPI_DESCRIPTOR kBootScriptReplayed = {kSignalFlags, const_cast<EFI_GUID *>(&kBootScriptReplayedGuid),
                                                    NULL};
const EFI_PEI_PPI_DESCRIPTOR kEndOfPei = {kSignalFlags, const_cast<EFI_GUID *>(&kEndOfPeiGuid), NULL};

#pragma pack(push, 1)
struct SIGNAL_BUFFER {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength;
};
#pragma pack(pop)
// 16 bytes of GUID and 8 of length without padding. This size is handed to Communicate as the
// message size.
static_assert(sizeof(SIGNAL_BUFFER) == 24);

#if defined(MDE_CPU_X64)
// The come-back code is 64-bit code: the executor reloads CS with the
// module's long-mode selector, not the flat 32-bit one.
constexpr UINT16 kComeBackSelector = 0x38;
#else
// Names the flat 32-bit code entry of the table that SleepWakeLoadGdt loads, so that table must be
// active when the executor comes back.
constexpr UINT16 kComeBackSelector = 0x10;
#endif

// The stack a 32-bit waking vector starts on.
alignas(16) UINT8 mWakeStack[0x80];

[[noreturn]] VOID HaltForGood(VOID) {
  InterruptsDisable();
  // A halted processor can still be woken, by a non-maskable interrupt for example, so it is
  // halted again each time.
  for (;;) {
    CpuHalt();
  }
}

}  // namespace

// Failures are logged and not returned: the resume goes on even when SMM did not get the signal.
VOID CommunicateSignal(const EFI_GUID *Guid) {
  DEBUG((DEBUG_INFO, "Signal %g to SMM - Enter\n", Guid));
  SMM_COMMUNICATION_PPI *Ppi = NULL;
  EFI_STATUS Status = EarlyLocatePpi(&kSmmCommunicationPpiGuid, 0, NULL, reinterpret_cast<VOID **>(&Ppi));
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Locate Smm Communicate Ppi failed (%r)!\n", Status));
    return;
  }
  // The GUID is the message; a length of 0 says that no data follows.
  SIGNAL_BUFFER Buffer = {*Guid, 0};
  UINTN Size = sizeof(Buffer);
  Status = Ppi->Communicate(Ppi, &Buffer, &Size);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "SmmCommunicationPpi->Communicate return failure (%r)!\n", Status));
  } else {
    DEBUG((DEBUG_INFO, "Signal %g to SMM - Exit (%r)\n", Guid, Status));
  }
}

EFI_STATUS S3ResumeExecuteBootScript(ACPI_S3_CONTEXT *AcpiS3Context,
                                     BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable) {
  DEBUG((DEBUG_INFO, "S3ResumeExecuteBootScript()\n"));
  // The size comparison is true in 32-bit builds only, so a 64-bit build never takes this step.
  if (sizeof(UINTN) == sizeof(UINT32) && SleepWakeSmmResumeStateHob(NULL) != NULL) {
    S3ResumeSmmBeforeScript();
  }
  LOCK_BOX_RULES Rules;
  LockBoxRulesGet(&Rules);
  // The executor's stack and entry come from memory the operating system
  // could write: they must lie where the resume may run.
  UINT64 StackBase = AcpiS3Context->BootScriptStackBase;
  UINT64 StackSize = AcpiS3Context->BootScriptStackSize;
  UINT64 Entry = EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint;
  // The stack is checked for writing, since the executor will write to it. That check comes before
  // the sum, so StackBase + StackSize cannot wrap. The top must be aligned because execution
  // starts there, and an entry of 0 needs its own test as it would pass the range check.
  if (StackSize < 0x100 || EFI_ERROR(LockBoxCheckWrite(StackBase, StackSize, Rules)) ||
      ((StackBase + StackSize) & (STACK_SWITCH_ALIGNMENT - 1)) != 0 || Entry == 0 ||
      EFI_ERROR(LockBoxCheckRead(Entry, 1, Rules))) {
    DEBUG((DEBUG_ERROR, "S3 resume: the boot-script executor's stack or entry lies outside memory it may use\n"));
    SleepWakeReport(S3_ERROR_MAJOR, S3_EC_S3_OS_WAKE_ERROR);
    return EFI_SECURITY_VIOLATION;
  }

  // An interrupt between loading the table and reloading the segment registers would run with
  // selectors that no longer match. The earlier interrupt state is put back afterwards, not simply
  // switched on.
  BOOLEAN WereEnabled = InterruptsSaveAndDisable();
  SleepWakeLoadGdt();
  InterruptsRestore(WereEnabled);

  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  VOID *Memory = NULL;
  EFI_STATUS Status = Services == NULL ? EFI_NOT_AVAILABLE_YET
                                       : (*Services)->AllocatePool(Services, sizeof(PEI_S3_RESUME_STATE), &Memory);
  if (EFI_ERROR(Status)) {
    SleepWakeReport(S3_ERROR_MAJOR, S3_PC_S3_BOOT_SCRIPT);
    ASSERT_EFI_ERROR(Status);
    return Status;
  }
  auto *State = static_cast<PEI_S3_RESUME_STATE *>(Memory);
  // The come-back path reads ScriptStatus and RealModeJump from this record. Zero stands for no
  // script error and no real-mode jump code, so stale pool bytes must not remain.
  MemZero(State, sizeof(*State));
  DEBUG((DEBUG_INFO, "PeiS3ResumeState - %x\r\n", State));
  State->CodeSelector = kComeBackSelector;
  State->ComeBackAddress = reinterpret_cast<UINTN>(&S3ResumeBootOs);
  UINT8 Here = 0;
  // The address of a local marks the current stack position, so the come-back runs on this stack
  // and not on the executor's.
  State->ComeBackStack = reinterpret_cast<UINTN>(&Here);
  IA32_DESCRIPTOR Idtr;
  // The executor may load an interrupt table of its own; S3ResumeBootOsPrepare writes this one
  // back.
  AsmReadIdtr(&Idtr);
  MemCopy(State->SavedIdtr, &Idtr, sizeof(Idtr));

  SleepWakeReport(S3_PROGRESS_CODE, S3_PC_S3_BOOT_SCRIPT);
  DEBUG((DEBUG_INFO, "transfer control to Standalone Boot Script Executor\r\n"));
  // Stacks grow down, so the start value is the end of the area: base 0x1000000 with size 0x8000
  // starts at 0x1008000. The two arguments are the ones S3ResumeBootOs takes.
  StackSwitch(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(static_cast<UINTN>(Entry)), AcpiS3Context, State,
              reinterpret_cast<VOID *>(static_cast<UINTN>(StackBase + StackSize)));
  // The executor came back here instead of to ComeBackAddress.
  SleepWakeReport(S3_ERROR_MAJOR, S3_EC_S3_OS_WAKE_ERROR);
  return EFI_ABORTED;
}

WakePath S3ResumeBootOsPrepare(ACPI_S3_CONTEXT *AcpiS3Context, PEI_S3_RESUME_STATE *PeiS3ResumeState,
                               UINT64 *Vector) {
  // Done before the other steps, so that an exception in them reaches the handlers in place before
  // the script ran.
  IA32_DESCRIPTOR Idtr;
  MemCopy(&Idtr, PeiS3ResumeState->SavedIdtr, sizeof(Idtr));
  AsmWriteIdtr(&Idtr);
  // A failed script is a minor error and does not stop the wake-up.
  if (PeiS3ResumeState->ScriptStatus != 0) {
    SleepWakeReport(S3_ERROR_MINOR, S3_EC_S3_RESUME_FAILED);
  }
  EFI_STATUS Status = EarlyInstallPpi(&kBootScriptReplayed);
  ASSERT_EFI_ERROR(Status);

  LOCK_BOX_RULES Rules;
  LockBoxRulesGet(&Rules);
  const UINT8 *Facs = NULL;
  // Address 0 would pass the range check, so it is excluded separately. Facs then stays null and
  // S3ChooseWakePath has to decide without a table.
  if (AcpiS3Context->AcpiFacsTable != 0 &&
      !EFI_ERROR(LockBoxCheckRead(AcpiS3Context->AcpiFacsTable, FACS_BYTES_READ, Rules))) {
    Facs = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(AcpiS3Context->AcpiFacsTable));
  }
  WakePath Path = S3ChooseWakePath(Facs, Vector);
  // Without a vector the function leaves before the end-of-PEI and SMM signals, which announce a
  // hand-over that will not happen.
  if (Path == WakePath::None) {
    SleepWakeReport(S3_ERROR_MAJOR, S3_EC_S3_OS_WAKE_ERROR);
    return Path;
  }
  // These signals have to go out before the jump, since no code here runs once the operating
  // system has control.
  Status = EarlyInstallPpi(&kEndOfPei);
  ASSERT_EFI_ERROR(Status);
  DEBUG((DEBUG_INFO, "Signal EndOfS3Resume\n"));
  CommunicateSignal(&kEndOfS3ResumeGuid);
  SleepWakeReport(S3_PROGRESS_CODE, S3_PC_S3_OS_WAKE);
  if (Path == WakePath::RealMode16) {
    DEBUG((DEBUG_INFO, "Transfer to 16bit OS waking vector - %x\r\n", static_cast<UINTN>(*Vector)));
    return Path;
  }
  // The top lies one past the last byte. The array is 16-byte aligned and 0x80 bytes long, so the
  // top is aligned as well.
  UINTN StackTop = reinterpret_cast<UINTN>(mWakeStack + sizeof(mWakeStack));
  DEBUG((DEBUG_INFO, "%a() Stack Base: 0x%x, Stack Size: 0x%x\n", "S3ResumeBootOs", StackTop,
         static_cast<UINTN>(sizeof(mWakeStack))));
  // A 64-bit vector is reported as an error and not entered; S3ResumeBootOs asserts on this path
  // and then halts.
  if (Path == WakePath::Long64) {
    DEBUG((DEBUG_INFO, "Transfer to 64bit OS waking vector - %x\r\n", static_cast<UINTN>(*Vector)));
    SleepWakeReport(S3_ERROR_MAJOR, S3_EC_S3_OS_WAKE_ERROR);
    DEBUG((DEBUG_ERROR, "Unsupported for 32bit DXE transfer to 64bit OS waking vector!\r\n"));
    return Path;
  }
  DEBUG((DEBUG_INFO, "Transfer to 32bit OS waking vector - %x\r\n", static_cast<UINTN>(*Vector)));
  return Path;
}

VOID EFIAPI S3ResumeBootOs(VOID *AcpiS3Context, VOID *PeiS3ResumeState) {
  auto *State = static_cast<PEI_S3_RESUME_STATE *>(PeiS3ResumeState);
  UINT64 Vector = 0;
  WakePath Path = S3ResumeBootOsPrepare(static_cast<ACPI_S3_CONTEXT *>(AcpiS3Context), State, &Vector);
  switch (Path) {
    case WakePath::RealMode16:
      // The jump code's address comes from the state record, and 0 means there is none. Either
      // way, reaching the report below means the vector was not entered for good.
      if (State->RealModeJump != 0) {
        reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(static_cast<UINTN>(State->RealModeJump))(
            reinterpret_cast<VOID *>(static_cast<UINTN>(Vector)), NULL);
      }
      SleepWakeReport(S3_ERROR_MAJOR, S3_EC_S3_OS_WAKE_ERROR);
      break;
    case WakePath::Protected32:
      SleepWakeEnter32(Vector, reinterpret_cast<UINTN>(mWakeStack + sizeof(mWakeStack)));
      SleepWakeReport(S3_ERROR_MAJOR, S3_EC_S3_OS_WAKE_ERROR);
      break;
    case WakePath::Long64:
      ASSERT_TEXT(FALSE, "FALSE");
      break;
    case WakePath::None:
      break;
  }
  // Reached when no transfer took place or one came back. There is no caller on this stack to
  // return to, so the processor stops here.
  HaltForGood();
}
