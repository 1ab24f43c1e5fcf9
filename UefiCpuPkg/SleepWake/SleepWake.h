// SleepWake: the early-phase module that brings the machine back from S3.
// The driver phase left its saved data in lock boxes on the page below; the
// operating system could write that page and everything the entries point
// at while it ran, so nothing read from there is trusted before it passes
// the checks of LockBoxCheckEntry.
//
//   0x806000 +--------------------------+
//            | "LBGS" | 8 bytes (writer)|
//   0x80600C +--------------------------+
//            | entry 0 (44 bytes)       |
//            | ...                      |  up to 92 entries; Length 0 ends
//   0x806FDC +--------------------------+
#pragma once

#include <Uefi.h>
#include <Pi/PiPeiCis.h>
#include <Ppi/S3Resume2.h>
#include <Guid/S3LockBox.h>

// A range of memory no lock box may be restored into.
struct LOCK_BOX_GUARD {
  UINT64 Base;
  UINT64 Length;
};

#define LOCK_BOX_GUARD_COUNT 4

// What a lock box may touch: every byte it reads or writes lies below Top
// (the end of what this build can reach), and what it writes lies in none of
// the guarded ranges (the table itself, the firmware's own low memory, the
// early phase's memory).
struct LOCK_BOX_RULES {
  UINT64 Top;
  LOCK_BOX_GUARD Guard[LOCK_BOX_GUARD_COUNT];
};

// The table walked by the restores and the rules its entries must pass.
// SleepWakeEntry sets them for the machine; tests set their own.
VOID LockBoxTableSet(UINTN Start, UINTN End, const LOCK_BOX_RULES &Rules);

VOID LockBoxRulesGet(LOCK_BOX_RULES *Rules);

// EFI_SUCCESS when [Address, Address + Length) neither wraps nor passes Top.
EFI_STATUS LockBoxCheckRead(UINT64 Address, UINT64 Length, const LOCK_BOX_RULES &Rules);
// As LockBoxCheckRead, and the range overlaps no guarded range.
EFI_STATUS LockBoxCheckWrite(UINT64 Address, UINT64 Length, const LOCK_BOX_RULES &Rules);
// An entry may be used: its saved copy can be read and, when it is restored
// in place (InPlace), its home can be written. EFI_SECURITY_VIOLATION names
// an entry that could not be.
EFI_STATUS LockBoxCheckEntry(const LOCK_BOX_ENTRY &Entry, BOOLEAN InPlace, const LOCK_BOX_RULES &Rules);

// Restores the lock box Guid: without Buffer (and Length) back to its home,
// which its flags must allow (else EFI_WRITE_PROTECTED); with Buffer into
// *Length bytes there, *Length then holding the box's length
// (EFI_BUFFER_TOO_SMALL when it did not fit, nothing copied).
// EFI_INVALID_PARAMETER: only one of Buffer and Length; EFI_NOT_FOUND: no
// such box; EFI_SECURITY_VIOLATION: its entry fails the rules, nothing
// copied.
EFI_STATUS RestoreLockBox(const EFI_GUID *Guid, VOID *Buffer, UINTN *Length);

// Copies every box marked for it back to its home. Every such entry is
// checked first; when one fails, EFI_SECURITY_VIOLATION and nothing copied.
EFI_STATUS RestoreAllLockBoxInPlace(VOID);

// The storage signature, written when the page does not hold it; the bytes
// behind it stay as they are.
VOID LockBoxStorageInit(UINTN StorageAddress);

#pragma pack(push, 1)
struct PEI_S3_RESUME_STATE {
  UINT16 CodeSelector;
  UINT64 ScriptStatus;
  UINT64 ComeBackAddress;
  UINT64 ComeBackStack;
  UINT64 RealModeJump;
  UINT8 SavedIdtr[10];
};
#pragma pack(pop)
static_assert(sizeof(PEI_S3_RESUME_STATE) == 44);
static_assert(__builtin_offsetof(PEI_S3_RESUME_STATE, ScriptStatus) == 0x02);
static_assert(__builtin_offsetof(PEI_S3_RESUME_STATE, ComeBackAddress) == 0x0A);
static_assert(__builtin_offsetof(PEI_S3_RESUME_STATE, ComeBackStack) == 0x12);
static_assert(__builtin_offsetof(PEI_S3_RESUME_STATE, RealModeJump) == 0x1A);
static_assert(__builtin_offsetof(PEI_S3_RESUME_STATE, SavedIdtr) == 0x22);

// The FACS fields the resume reads.
#define FACS_SIGNATURE 0x53434146u  // "FACS"
#define FACS_FIRMWARE_WAKING_VECTOR_OFFSET 0x0C
#define FACS_FLAGS_OFFSET 0x14
#define FACS_X_FIRMWARE_WAKING_VECTOR_OFFSET 0x18
#define FACS_VERSION_OFFSET 0x20
#define FACS_OSPM_FLAGS_OFFSET 0x24
#define FACS_BYTES_READ 0x28
#define FACS_FLAG_64BIT_WAKE_SUPPORTED 0x2u
#define FACS_OSPM_FLAG_64BIT_WAKE 0x1u

enum class WakePath { None, RealMode16, Protected32, Long64 };

// Which waking vector the FACS bytes (FACS_BYTES_READ of them, or NULL when
// there is no FACS) call for; Vector receives it.
WakePath S3ChooseWakePath(const UINT8 *Facs, UINT64 *Vector);

// The S3 context and executor record the lock boxes name, restored and
// checked (readable below Top), with every in-place box copied home.
// EFI_SECURITY_VIOLATION or a lock-box status when the table does not give
// them; EFI_UNSUPPORTED when an SMM resume state asks for what this build
// cannot serve.
EFI_STATUS S3ResumeRestoreConfig(ACPI_S3_CONTEXT **AcpiS3Context,
                                 BOOT_SCRIPT_EXECUTOR_VARIABLE **EfiBootScriptExecutorVariable);

// The come-back half before any jump: IDTR, the executor's status, the
// signals, and the choice of waking vector. Returns the path (None: no
// usable FACS, already reported) and its vector.
WakePath S3ResumeBootOsPrepare(ACPI_S3_CONTEXT *AcpiS3Context, PEI_S3_RESUME_STATE *PeiS3ResumeState,
                               UINT64 *Vector);

// The table bounds and rules of this machine, from the PHIT of the HOB list
// (the early phase's memory) and the fixed firmware ranges.
VOID SleepWakeRulesForMachine(LOCK_BOX_RULES *Rules);

// Hands control to the executor on its own stack; returns (with the
// error reported) only when that cannot be done.
EFI_STATUS S3ResumeExecuteBootScript(ACPI_S3_CONTEXT *AcpiS3Context,
                                     BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable);

// The resume over the table and rules set last: returns only when it
// failed, with the failure reported.
EFI_STATUS S3Resume(VOID);

EFI_STATUS EFIAPI SleepWakeS3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI *This);
VOID EFIAPI S3ResumeBootOs(VOID *AcpiS3Context, VOID *PeiS3ResumeState);

// Per build: the module's GDT loaded with data selector 0x18; the entry of
// a 32-bit vector on a stack of its own. Neither of the jumps returns.
VOID SleepWakeLoadGdt(VOID);
VOID SleepWakeEnter32(UINT64 Vector, UINTN StackTop);

// The SMM communication PPI: a buffer handed to SMM, its size in and out.
struct SMM_COMMUNICATION_PPI;
typedef EFI_STATUS(EFIAPI *SMM_COMMUNICATE)(SMM_COMMUNICATION_PPI *This, VOID *CommBuffer, UINTN *CommSize);
struct SMM_COMMUNICATION_PPI {
  SMM_COMMUNICATE Communicate;
};
#define SMM_COMMUNICATION_PPI_GUID {0xAE933E1C, 0xCC47, 0x4E38, {0x8F, 0x0E, 0xE2, 0xF6, 0x1D, 0x26, 0x05, 0xDF}}

// The SMM communication of a signal (a 24-byte buffer: the GUID, a message
// length of 0); without the communication PPI, printed and dropped.
VOID CommunicateSignal(const EFI_GUID *Guid);

// The SMM side of a resume, in the 32-bit build: SMM's own resume code
// runs first and comes back to S3ResumeExecuteBootScript. The state lies in
// SMRAM; the GUID HOB named below holds an SMRAM descriptor whose second
// UINT64 (the processor's view of its start) is the state's address.
#pragma pack(push, 1)
struct SMM_S3_RESUME_STATE {
  UINT64 Signature;
  UINT64 SmmS3ResumeEntryPoint;
  UINT64 SmmS3StackBase;
  UINT64 SmmS3StackSize;
  UINT64 SmmS3Cr0;
  UINT64 SmmS3Cr3;
  UINT64 SmmS3Cr4;
  UINT16 ReturnCs;
  UINT64 ReturnEntryPoint;
  UINT64 ReturnContext1;
  UINT64 ReturnContext2;
  UINT64 ReturnStackPointer;
  UINT64 Smst;
};
#pragma pack(pop)
static_assert(sizeof(SMM_S3_RESUME_STATE) == 0x62);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, ReturnCs) == 0x38);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, ReturnEntryPoint) == 0x3A);
static_assert(__builtin_offsetof(SMM_S3_RESUME_STATE, Smst) == 0x5A);

#define SMM_S3_RESUME_SMM_32 0x32335F33534D4D53ull  // "SMMS3_32"
#define SMM_S3_RESUME_SMM_64 0x34365F33534D4D53ull  // "SMMS3_64"

// The PI SMM access PPI: regions opened, closed and locked by index.
struct PEI_MM_ACCESS_PPI;
typedef EFI_STATUS(EFIAPI *PEI_MM_REGION_ACTION)(EFI_PEI_SERVICES **PeiServices, PEI_MM_ACCESS_PPI *This,
                                                 UINTN DescriptorIndex);
struct PEI_MM_ACCESS_PPI {
  PEI_MM_REGION_ACTION Open;
  PEI_MM_REGION_ACTION Close;
  PEI_MM_REGION_ACTION Lock;
  VOID *GetCapabilities;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
#define PEI_MM_ACCESS_PPI_GUID {0x268F33A9, 0xCCCD, 0x48BE, {0x88, 0x17, 0x86, 0x05, 0x3A, 0xC3, 0x2E, 0xD6}}

// The SMM resume-state HOB's data and its size, or NULL.
const UINT8 *SleepWakeSmmResumeStateHob(UINTN *DataSize);
// Opens SMRAM, fills the come-back fields of the state and enters SMM's
// resume code on its stack (in 32-bit or long mode by the signature).
// EFI_SUCCESS when the state is none this build knows (or the HOB holds no
// address): the resume goes on to the boot script. EFI_ABORTED when SMM's
// code returned instead of coming back (reported).
EFI_STATUS S3ResumeEnterSmm(ACPI_S3_CONTEXT *AcpiS3Context,
                            BOOT_SCRIPT_EXECUTOR_VARIABLE *EfiBootScriptExecutorVariable);
// Before the boot script, with an SMM resume state: an SMI to every
// processor, SMRAM closed and locked, and S3SmmInitDone signalled.
VOID S3ResumeSmmBeforeScript(VOID);

// The mode switches of the SMM branch (32-bit build): the code selector
// now, and long mode entered through selector 0x38 (paging off first when
// on, CR3 from the state) at Entry with (Context1, Context2) on StackTop.
struct SMM_LONG_MODE_JUMP {
  UINT64 Entry;
  UINT64 Context1;
  UINT64 Context2;
  UINT64 StackTop;
  UINT64 Cr3;
};
UINT16 SleepWakeReadCs(VOID);
VOID SleepWakeEnterLongMode(const SMM_LONG_MODE_JUMP *Jump);
#if defined(TESSEL_HOST)
// The host build enters no mode: it keeps the last request for the tests.
extern SMM_LONG_MODE_JUMP gSleepWakeLongModeJump;
extern UINTN gSleepWakeLongModeJumps;
#endif

// The status codes of the resume, with the module as caller.
#define S3_PROGRESS_CODE 0x00000001u
#define S3_ERROR_MAJOR 0x80000002u
#define S3_ERROR_MINOR 0x40000002u
#define S3_EC_S3_RESUME_FAILED 0x03031003u
#define S3_EC_S3_OS_WAKE_ERROR 0x03031004u
#define S3_PC_S3_BOOT_SCRIPT 0x03031005u
#define S3_PC_S3_OS_WAKE 0x03031006u
VOID SleepWakeReport(UINT32 Type, UINT32 Value);

// Enables the block when it is off and notes the timer port. An unknown
// host bridge is printed and asserted, and EFI_UNSUPPORTED.
EFI_STATUS AcpiTimerLibConstructor(VOID);
UINT16 AcpiTimerPort(VOID);
