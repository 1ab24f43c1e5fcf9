// The multi-processor machinery of the early phase: the record of every
// processor, the exchange record the application processors' start code
// reads, spin locks, and the counting, recording and sorting of the
// processors at the first start.
#pragma once

#include <Base.h>
#include <Library/CpuLib.h>
#include <Library/MtrrLib.h>
#include <Uefi.h>

typedef VOID(EFIAPI *EFI_AP_PROCEDURE)(VOID *Buffer);

// Spin locks: 1 released, 2 acquired.
#define SPIN_LOCK_RELEASED ((UINTN)1)
#define SPIN_LOCK_ACQUIRED ((UINTN)2)
typedef volatile UINTN SPIN_LOCK;

VOID LockInit(SPIN_LOCK *SpinLock);
BOOLEAN LockTryTake(SPIN_LOCK *SpinLock);
// Spins with a pause; a lock held for 10 seconds by the power-management
// timer is an assertion.
VOID LockTake(SPIN_LOCK *SpinLock);
VOID LockGive(SPIN_LOCK *SpinLock);
UINT32 AtomicIncrement32(volatile UINT32 *Value);
UINT32 AtomicDecrement32(volatile UINT32 *Value);
// Returns the value found; Exchange is stored when it was Compare.
UINT32 AtomicCompareSwap32(volatile UINT32 *Value, UINT32 Compare, UINT32 Exchange);

// The power-management timer: a 24-bit counter at 3579545 Hz.
#define PM_TIMER_FREQUENCY 3579545u
VOID PmTimerSetPort(UINT16 Port);
UINT32 PmTimerRead(VOID);
// Adds the ticks since *LastReading (one wrap allowed) to *ElapsedTicks;
// TRUE when they exceed Timeout.
BOOLEAN TimeoutPassed(UINT64 *LastReading, UINT64 *ElapsedTicks, UINT64 Timeout);
// Ticks of Microseconds (0: no limit); *LastTick receives the current count.
UINT64 TimeoutToTicks(UINT64 Microseconds, UINT64 *LastTick);

#pragma pack(push, 1)
// One processor as the hand-off and the start code see it.
typedef struct {
  UINT32 BootApicId;      // the initial APIC id
  UINT32 ApicId;
  UINT32 SelfTestResult;  // built-in self test
  UINT64 StackTop;
} CPU_INFO_IN_HOB;
static_assert(sizeof(CPU_INFO_IN_HOB) == 20);
static_assert(offsetof(CPU_INFO_IN_HOB, StackTop) == 12);

// The record behind the start code in the wake-up buffer, which the start
// code addresses by offset. Past La57Enable it carries the processor limit
// and the count of processors that arrived beyond it: an AP whose number
// would reach the limit parks in the start code, before it takes a stack or
// an entry, and counts itself there for the boot processor to report.
typedef struct {
  UINTN IndexLock;
  UINTN StackBase;
  UINTN PerCpuStackSize;
  UINTN EntryFunction;
  IA32_DESCRIPTOR GdtValue;
  IA32_DESCRIPTOR IdtValue;
  UINTN CodeBase;
  UINTN LongModeEntry;
  UINTN NextIndex;
  UINTN CsValue;
  UINTN DsValue;
  UINTN NxEnable;
  UINTN PageTableRoot;
  UINTN StartKind;
  UINTN ProcessorTable;
  UINTN ApsInStartCode;
  UINTN MpRecord;
  UINTN FpuSetup;
  UINT32 ProtectedEntryOffset;
  UINT16 ProtectedEntrySelector;
  UINT32 HighEntryOffset;
  UINT16 HighEntrySelector;
  UINT8 La57Enable;
  UINT8 Reserved[3];
  UINT32 ProcessorLimit;
  UINT32 ApsOverLimit;
  // Where such an AP parks: code in the module, not in the buffer, which
  // the boot processor restores as soon as the AP's count is in.
  UINTN ParkEntry;
  // Processors that entered the start code on this start; with
  // ApsInStartCode (which counts them on every start, until they are out
  // of the buffer) the boot processor knows when it may restore it.
  UINT32 ApsArrived;
} AP_EXCHANGE_INFO;
#pragma pack(pop)
#if defined(__x86_64__)
static_assert(offsetof(AP_EXCHANGE_INFO, GdtValue) == 0x20);
static_assert(offsetof(AP_EXCHANGE_INFO, NextIndex) == 0x44);
static_assert(offsetof(AP_EXCHANGE_INFO, ApsInStartCode) == 0x7C);
static_assert(offsetof(AP_EXCHANGE_INFO, ProtectedEntryOffset) == 0x94);
static_assert(offsetof(AP_EXCHANGE_INFO, HighEntrySelector) == 0x9E);
static_assert(offsetof(AP_EXCHANGE_INFO, La57Enable) == 0xA0);
static_assert(offsetof(AP_EXCHANGE_INFO, ProcessorLimit) == 0xA4);
static_assert(offsetof(AP_EXCHANGE_INFO, ParkEntry) == 0xAC);
static_assert(sizeof(AP_EXCHANGE_INFO) == 0xB8);
#else
static_assert(offsetof(AP_EXCHANGE_INFO, GdtValue) == 0x10);
static_assert(offsetof(AP_EXCHANGE_INFO, NextIndex) == 0x24);
static_assert(offsetof(AP_EXCHANGE_INFO, ApsInStartCode) == 0x40);
static_assert(offsetof(AP_EXCHANGE_INFO, ProtectedEntryOffset) == 0x4C);
static_assert(offsetof(AP_EXCHANGE_INFO, HighEntrySelector) == 0x56);
static_assert(offsetof(AP_EXCHANGE_INFO, La57Enable) == 0x58);
static_assert(offsetof(AP_EXCHANGE_INFO, ProcessorLimit) == 0x5C);
static_assert(offsetof(AP_EXCHANGE_INFO, ParkEntry) == 0x64);
static_assert(sizeof(AP_EXCHANGE_INFO) == 0x6C);
#endif

// Run states.
enum : UINT32 { CpuStateIdle = 0, CpuStateReady = 1, CpuStateBusy = 2, CpuStateFinished = 3, CpuStateDisabled = 4 };
// InitFlag values.
enum : UINT32 { ApInitConfig = 1, ApInitRestart = 2, ApInitComplete = 3 };

#define AP_SIGNAL_START 0x50415453u  // "STAP"

// What a processor keeps of itself between starts in the halt loop: each
// start by INIT-SIPI-SIPI runs the start code again, which leaves the
// control, debug and descriptor-table registers as the start code set them.
#pragma pack(push, 1)
typedef struct {
  UINT64 Cr0, Cr3, Cr4;
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  IA32_DESCRIPTOR Gdtr;
  IA32_DESCRIPTOR Idtr;
  UINT16 Tr;
} AP_VOLATILE_REGISTERS;
#pragma pack(pop)

typedef struct {
  SPIN_LOCK RunLock;
  volatile UINT32 *SignalWord;
  EFI_AP_PROCEDURE RunProcedure;
  VOID *RunArgument;
  BOOLEAN Healthy;
  volatile UINT32 RunState;
  AP_VOLATILE_REGISTERS SavedState;
  BOOLEAN InCurrentCall;
  UINT64 DeadlineTicks, LastTick, ElapsedTicks;
  UINT64 MicrocodeEntry;
  // Set by the AP as the last thing before it halts, cleared by the BSP
  // when it starts it again: an INIT that came earlier would find it still
  // on its way, counting itself done for a start it never took.
  volatile BOOLEAN Parked;
} AP_RUN_STATE;

// Where the start code lies in the module and its entry offsets.
typedef struct {
  UINTN CodeAddress;
  UINTN CodeSize;
  UINTN ProtectedEntryOffset;  // the 32-bit entry
  UINTN LongModeEntryOffset;   // the 64-bit entry (X64)
  UINTN RelocatableLoopAddress;
  UINTN RelocatableLoopSize;
} AP_CODE_MAP;

// Read by the role-exchange routine.
#pragma pack(push, 1)
typedef struct {
  volatile UINT8 Phase;  // 0 idle, 1 context stored, 2 context taken over
  UINT8 Reserved[sizeof(UINTN) - 1];
  UINTN SavedStackPointer;
  IA32_DESCRIPTOR Gdtr;
  IA32_DESCRIPTOR Idtr;
} ROLE_EXCHANGE_INFO;
#pragma pack(pop)
#if defined(__x86_64__)
static_assert(offsetof(ROLE_EXCHANGE_INFO, SavedStackPointer) == 0x08);
static_assert(offsetof(ROLE_EXCHANGE_INFO, Gdtr) == 0x10);
static_assert(offsetof(ROLE_EXCHANGE_INFO, Idtr) == 0x1A);
#else
static_assert(offsetof(ROLE_EXCHANGE_INFO, SavedStackPointer) == 0x04);
static_assert(offsetof(ROLE_EXCHANGE_INFO, Gdtr) == 0x08);
static_assert(offsetof(ROLE_EXCHANGE_INFO, Idtr) == 0x0E);
#endif
enum : UINT8 { RolePhaseIdle = 0, RolePhaseStored = 1, RolePhaseTaken = 2 };


// Where APs wait between procedures: halted (every start needs
// INIT-SIPI-SIPI), or awake watching their signal word, with MONITOR/MWAIT
// or spinning (a start is the word set to "STAP").
enum : UINT8 { ApParkHaltLoop = 1, ApParkMwaitLoop = 2, ApParkRunLoop = 3 };

// The module's multi-processor record.
typedef struct {
  CPU_INFO_IN_HOB *CpuInfoInHob;
  volatile UINT32 CpuCount;
  UINT32 BspIndex;
  UINT64 MicrocodeRegionBase, MicrocodeRegionSize;
  SPIN_LOCK RecordLock;
  UINT64 Buffer;
  UINT64 StackSizePerCpu;
  AP_CODE_MAP CodeMap;
  UINT64 StartCodeBase;  // all ones while no wake-up buffer is chosen
  UINT64 SavedLowMemory, SavedLowMemorySize;
  volatile UINT32 DoneCount;
  volatile UINT32 PendingCount;
  BOOLEAN OneAtATime;
  EFI_AP_PROCEDURE CurrentProcedure;
  VOID *CurrentArgument;
  UINT64 DeadlineTicks, LastTick, ElapsedTicks;
  volatile UINT32 InitFlag;
  volatile BOOLEAN BspSwitchActive;
  UINTN BspSwitchTarget;
  ROLE_EXCHANGE_INFO BspSwitchInfo, ApSwitchInfo;
  MTRR_STATE BspMtrrs;
  UINT8 ApParkMode;
  AP_RUN_STATE *RunStates;
  AP_EXCHANGE_INFO *ExchangeRecord;
  UINT32 TimerInitialCount;
  UINTN DivideValue;
  UINT8 TimerVector;
  BOOLEAN TimerPeriodic;
  BOOLEAN ForceInitSipiSipi;
  // Past the fields above, what the over-limit parking and the halt loop
  // need besides.
  UINT32 MaxCpus;
  UINT32 ApsOverLimit;  // reported after the count
  UINT32 BootProcessorCount;  // configuration token 8, 0 when unknown
  AP_VOLATILE_REGISTERS BspState;  // the boot processor's, with the IDT copy
  AP_EXCHANGE_INFO ExchangeCopy;   // the record as the last start left it
} MP_INIT_DATA;

#define WAKEUP_BUFFER_NONE (~(UINT64)0)

// The start code of this build, its floating-point set-up routine, and
// where it parks a processor beyond the limit (entered by jump with the
// exchange record in RDI/EDI, EAX 1 on the first start, 0 later).
VOID ApCodeMapGet(AP_CODE_MAP *Map);
extern "C" VOID EFIAPI ApFpuSetup(VOID);
UINTN ApParkEntry(VOID);

// Control, debug and descriptor-table registers of the caller.
VOID CaptureProcessorState(AP_VOLATILE_REGISTERS *State);
VOID ReloadProcessorState(const AP_VOLATILE_REGISTERS *State, BOOLEAN RestoreDebugRegisters);
// Halts the caller for good with interrupts off; only INIT wakes it.
[[noreturn]] VOID ApParkHalted(VOID);
// Arms the monitor on *Word and, unless it already holds Value, waits in
// MWAIT until the monitored line is written (or an interrupt or another
// event ends the wait early). The caller reads the word again.
VOID ApMonitorWait(volatile UINT32 *Word, UINT32 Value);
// One pass of the run loop's spin.
VOID ApSpinPause(VOID);
// Whether the processor offers MONITOR/MWAIT (CPUID 1 ECX bit 3).
BOOLEAN ApMonitorPresent(VOID);

// The wake-up buffer below 1 MB for Size bytes, by the resource and
// memory-allocation HOBs: the highest 4 KB-aligned start in the first
// usable system-memory resource that leaves it clear of every allocation.
// WAKEUP_BUFFER_NONE when there is none.
typedef struct {
  UINT64 Start, Length;
} MEMORY_SPAN;
UINT64 WakeupBufferChoose(const MEMORY_SPAN *Resources, UINTN ResourceCount, const MEMORY_SPAN *Allocations,
                          UINTN AllocationCount, UINT64 Size);
// The same over the HOB list.
UINT64 WakeupBufferFromHobs(UINT64 Size);
// The size of the wake-up buffer: the start code and its exchange record.
UINT64 WakeupBufferSize(const MP_INIT_DATA *CpuMpData);

// Starts APs: all but the boot processor (Broadcast) or ProcessorNumber,
// each with Procedure (Argument); disabled ones only with IncludeDisabled.
// INIT-SIPI-SIPI through the wake-up buffer when the park mode needs it or
// the processors are not yet counted; waits for them to take the start.
VOID StartAps(MP_INIT_DATA *CpuMpData, BOOLEAN Broadcast, UINTN ProcessorNumber, EFI_AP_PROCEDURE Procedure,
              VOID *Argument, BOOLEAN IncludeDisabled);
// Waits until DoneCount reaches FinishedApLimit or TimeoutMicroseconds
// pass (0: nothing).
VOID TimedWaitForApFinish(MP_INIT_DATA *CpuMpData, UINT32 FinishedApLimit, UINT32 TimeoutMicroseconds);
// The wake-up function the start code calls on each AP.
VOID EFIAPI ApWakeup(AP_EXCHANGE_INFO *Exchange, UINTN Number);
// The MP record: on the boot processor the one the MP data pointer HOB
// names (its absence is an assertion, NULL then); on an AP the one directly
// behind the IDT copy it runs on.
#define MP_DATA_POINTER_HOB_GUID {0x58EB6A19, 0x3699, 0x4C68, {0xA8, 0x36, 0xDA, 0xCD, 0x8E, 0xDC, 0xAD, 0x4A}}
MP_INIT_DATA *LocateMpRecord(VOID);
// Fills the exchange record for a start.
VOID ExchangeRecordFill(MP_INIT_DATA *CpuMpData);
// The wake-up buffer below 1 MB: chosen on first use, its contents saved,
// the start code and the exchange record placed (FALSE without a buffer);
// and afterwards the record kept in ExchangeCopy (ExchangeRecord then
// names the copy) and the buffer's contents put back.
BOOLEAN WakeupBufferPrepare(MP_INIT_DATA *CpuMpData);
VOID WakeupBufferRestore(MP_INIT_DATA *CpuMpData);

// Processor Number's entry and record: its ids, its self-test value and
// stack top; idle, not in a call, healthy when TestValue is 0.
VOID RecordProcessorIds(MP_INIT_DATA *CpuMpData, UINT32 Number, UINT32 TestValue, UINT64 StackTop,
                        UINT32 InitialApicId, UINT32 ApicId);
VOID RecordProcessor(MP_INIT_DATA *CpuMpData, UINT32 Number, UINT32 TestValue, UINT64 StackTop);
VOID SetRunState(AP_RUN_STATE *Record, UINT32 NewState);

// The first start of an AP numbered Number by the start code, from its
// wake-up function: counts it in and records it, then counts it done.
// StackTop is the stack top the start code gave it; the self-test value
// lies 8 bytes below it.
VOID ApCountIn(MP_INIT_DATA *CpuMpData, UINT32 Number, UINT64 StackTop, UINT32 InitialApicId, UINT32 ApicId);

// The start code's claim of a processor number at the first start, under
// the exchange record's byte lock: TRUE with *Number and *StackTop, or
// FALSE when the number would reach ProcessorLimit, in which case the AP is
// counted in ApsOverLimit and must park without touching any array.
BOOLEAN ApClaimNumber(AP_EXCHANGE_INFO *Exchange, UINT32 *Number, UINT64 *StackTop);

// After the counting start: takes the parked APs' count from the exchange
// record and reports it, orders the processors by APIC id (whole records,
// so each keeps its health, signal word and state), and finds the BSP's
// number by BspApicId.
VOID MpFinishCount(MP_INIT_DATA *CpuMpData, UINT32 BspApicId);
VOID MpSortProcessors(MP_INIT_DATA *CpuMpData);

// What GetProcessorInfo reports of one processor.
#define PROCESSOR_AS_BSP_BIT 0x00000001u
#define PROCESSOR_ENABLED_BIT 0x00000002u
#define PROCESSOR_HEALTH_STATUS_BIT 0x00000004u
typedef struct {
  UINT32 Package;
  UINT32 Core;
  UINT32 Thread;
} EFI_CPU_PHYSICAL_LOCATION;
typedef struct {
  UINT64 ProcessorId;
  UINT32 StatusFlag;
  EFI_CPU_PHYSICAL_LOCATION Location;
} EFI_PROCESSOR_INFORMATION;
static_assert(sizeof(EFI_PROCESSOR_INFORMATION) == 24);
static_assert(offsetof(EFI_PROCESSOR_INFORMATION, Location) == 12);

// The number of the calling processor: the entry whose APIC id is its own.
EFI_STATUS FindOwnProcessorNumber(const MP_INIT_DATA *CpuMpData, UINTN *ProcessorNumber);
// The workers of the processor-count and processor-information members.
// EFI_DEVICE_ERROR off the boot processor.
EFI_STATUS CountProcessors(const MP_INIT_DATA *CpuMpData, UINTN *NumberOfProcessors,
                           UINTN *NumberOfEnabledProcessors);
EFI_STATUS DescribeProcessor(const MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION *Buffer,
                             UINT32 *SelfTestResult);
EFI_STATUS IdentifySelf(const MP_INIT_DATA *CpuMpData, UINTN *ProcessorNumber);

// The refusals of the MP services' workers, in the order the services
// give them, checked before a worker changes anything: a refused call
// leaves every processor (and the caller's interrupt state, timer and LINT
// masks) as it found them.
//
// RunOnProcessors: EFI_NOT_STARTED with one processor and SkipBsp;
// EFI_INVALID_PARAMETER for no procedure; EFI_DEVICE_ERROR off the boot
// processor; EFI_NOT_READY while an AP is neither idle nor disabled;
// EFI_NOT_STARTED when every AP is disabled and SkipBsp.
EFI_STATUS RunOnProcessorsCheck(const MP_INIT_DATA *CpuMpData, EFI_AP_PROCEDURE Procedure, BOOLEAN SkipBsp);
// RunOnOneAp: EFI_DEVICE_ERROR, EFI_NOT_FOUND, EFI_INVALID_PARAMETER (no
// procedure, the boot processor, a disabled AP), and EFI_NOT_READY for an
// AP still running another call's procedure, which a new start would
// overwrite.
EFI_STATUS RunOnOneApCheck(const MP_INIT_DATA *CpuMpData, EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber);
// SetApEnabled: EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER (the boot
// processor), EFI_NOT_FOUND, and EFI_NOT_READY when disabling an AP that is
// running a procedure: it would mark itself finished over the disabled
// state when it returns.
EFI_STATUS SetApEnabledCheck(const MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber, BOOLEAN EnableAP);
// MoveBspRole: EFI_DEVICE_ERROR, EFI_NOT_FOUND, EFI_INVALID_PARAMETER (a
// disabled target or the boot processor itself), EFI_NOT_READY (a busy
// target).
EFI_STATUS MoveBspRoleCheck(const MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber);

// Waits Microseconds by the power-management timer.
VOID PmTimerDelay(UINT32 Microseconds);

// The boot processor's local APIC timer divisor, read from its divide
// configuration register (bits 0, 1 and 3) as 1 to 128, and the register
// value that sets a divisor on an AP (keeping Register's other bits). A
// divisor that is not a power of two up to 128 is an assertion and leaves
// Register unchanged.
UINTN ApicTimerDivideValue(UINT32 DivideRegister);
UINT32 ApicTimerDivideRegister(UINTN DivideValue, UINT32 Register);

// ---------------------------------------------------------------------------
// Waking APs and collecting them
// ---------------------------------------------------------------------------
// Forces AP ProcessorNumber back to Idle with a wake-up that runs nothing,
// whatever it was doing (a timed-out procedure is abandoned by the INIT).
VOID ReturnApToIdle(MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber);

// Stores this processor's context in OwnInfo and continues in the one
// stored in PeerInfo, whose owner does the same with OwnInfo: the two
// processors exchange what they were running. Returns in the peer's
// context.
VOID EFIAPI SwapExecutionRole(ROLE_EXCHANGE_INFO *OwnInfo, ROLE_EXCHANGE_INFO *PeerInfo);

// ---------------------------------------------------------------------------
// The MP services' workers
// ---------------------------------------------------------------------------
// Procedure on every enabled AP (and on the boot processor too unless
// SkipBsp), at once or one AP at a time; returns when all finished or,
// with a non-zero Timeout, EFI_TIMEOUT once it passed, with every AP still
// running forced back to Idle. The refusals are RunOnProcessorsCheck's.
EFI_STATUS RunOnProcessors(MP_INIT_DATA *CpuMpData, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                           BOOLEAN SkipBsp, UINTN TimeoutInMicroseconds, VOID *ProcedureArgument);
// Procedure on AP ProcessorNumber alone; the boot processor waits for it.
EFI_STATUS RunOnOneAp(MP_INIT_DATA *CpuMpData, EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                      UINTN TimeoutInMicroseconds, VOID *ProcedureArgument);
// Disables AP ProcessorNumber or returns it to Idle, and sets its health
// from bit 2 of *HealthFlag when given.
EFI_STATUS SetApEnabled(MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber, BOOLEAN EnableAP, const UINT32 *HealthFlag);
// Makes AP ProcessorNumber the boot processor; the old one becomes an AP,
// Idle with EnableOldBSP, else Disabled. The caller continues on the new
// boot processor. Every refusal comes before anything is changed; on a
// processor whose BSP bit of IA32_APIC_BASE cannot be cleared (QEMU's) it
// is EFI_UNSUPPORTED, as the old boot processor would run the reset
// vector at its next INIT instead of waiting for the start-up IPI.
EFI_STATUS MoveBspRole(MP_INIT_DATA *CpuMpData, UINTN ProcessorNumber, BOOLEAN EnableOldBSP);
// Run on the future boot processor: takes over the old one's context.
VOID EFIAPI NewBspRoleProcedure(VOID *CpuMpData);
