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

#define LOCK_BOX_STORAGE_ADDRESS 0x806000u
#define LOCK_BOX_STORAGE_SIZE 0x1000u
#define LOCK_BOX_STORAGE_SIGNATURE 0x5347424Cu
#define LOCK_BOX_TABLE_START 0x80600Cu
#define LOCK_BOX_TABLE_END 0x806FDCu

#define LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE 0x1u

#pragma pack(push, 1)
struct LOCK_BOX_ENTRY {
  EFI_GUID Guid;
  UINT64 HomeAddress;
  UINT64 SavedAddress;
  UINT32 Length;
  UINT64 Flags;
};
#pragma pack(pop)
static_assert(sizeof(LOCK_BOX_ENTRY) == 44);
static_assert(__builtin_offsetof(LOCK_BOX_ENTRY, HomeAddress) == 16);
static_assert(__builtin_offsetof(LOCK_BOX_ENTRY, SavedAddress) == 24);
static_assert(__builtin_offsetof(LOCK_BOX_ENTRY, Length) == 32);
static_assert(__builtin_offsetof(LOCK_BOX_ENTRY, Flags) == 36);
static_assert((LOCK_BOX_TABLE_END - LOCK_BOX_TABLE_START) / sizeof(LOCK_BOX_ENTRY) == 92);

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
struct ACPI_S3_CONTEXT {
  UINT64 AcpiFacsTable;
  UINT64 IdtrProfile;
  UINT64 S3NvsPageTableAddress;
  UINT64 BootScriptStackBase;
  UINT64 BootScriptStackSize;
  UINT64 S3DebugBufferAddress;
};
struct BOOT_SCRIPT_EXECUTOR_VARIABLE {
  UINT64 BootScriptExecutorEntrypoint;
};
struct PEI_S3_RESUME_STATE {
  UINT16 CodeSelector;
  UINT64 ScriptStatus;
  UINT64 ComeBackAddress;
  UINT64 ComeBackStack;
  UINT64 RealModeJump;
  UINT8 SavedIdtr[10];
};
#pragma pack(pop)
static_assert(sizeof(ACPI_S3_CONTEXT) == 48);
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

// The status codes of the resume, with the module as caller.
#define S3_PROGRESS_CODE 0x00000001u
#define S3_ERROR_MAJOR 0x80000002u
#define S3_ERROR_MINOR 0x40000002u
#define S3_EC_S3_RESUME_FAILED 0x03031003u
#define S3_EC_S3_OS_WAKE_ERROR 0x03031004u
#define S3_PC_S3_BOOT_SCRIPT 0x03031005u
#define S3_PC_S3_OS_WAKE 0x03031006u
VOID SleepWakeReport(UINT32 Type, UINT32 Value);

// The power-management block of a host bridge: where its enable bit and
// base register live in PCI configuration space, and the base to give it.
struct ACPI_TIMER_PLAN {
  UINT8 Device;
  UINT8 Function;
  UINT8 ControlRegister;
  UINT8 EnableBit;
  UINT8 BaseRegister;
  UINT32 BaseValue;
  UINT32 KeepMask;
};
// FALSE for a host bridge of another kind.
BOOLEAN AcpiTimerPlanFor(UINT16 HostBridgeDeviceId, ACPI_TIMER_PLAN *Plan);
// Enables the block when it is off and notes the timer port. An unknown
// host bridge is printed and asserted, and EFI_UNSUPPORTED.
EFI_STATUS AcpiTimerLibConstructor(VOID);
UINT16 AcpiTimerPort(VOID);
