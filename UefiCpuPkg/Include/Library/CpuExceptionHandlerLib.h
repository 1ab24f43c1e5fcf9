// Processor exceptions: the saved context of a faulting processor and its
// report on the serial port (COM1, I/O port 0x3F8).
#pragma once

#include <Base.h>
#include <Library/MpInitLib.h>
#include <Uefi.h>

// The context the common entry saves, 64-bit processors.
typedef struct {
  UINT64 ExceptionData;
  UINT8 FxSaveState[512];
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64 Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64 Rflags;
  UINT64 Ldtr, Tr;
  UINT64 Gdtr[2], Idtr[2];
  UINT64 Rip;
  UINT64 Gs, Fs, Es, Ds, Cs, Ss;
  UINT64 Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64 R8, R9, R10, R11, R12, R13, R14, R15;
} EXCEPTION_CONTEXT_X64;
static_assert(offsetof(EXCEPTION_CONTEXT_X64, FxSaveState) == 8);
static_assert(offsetof(EXCEPTION_CONTEXT_X64, Dr0) == 520);
static_assert(offsetof(EXCEPTION_CONTEXT_X64, Rip) == 520 + 8 * 19);
static_assert(sizeof(EXCEPTION_CONTEXT_X64) == 520 + 8 * 42);

// The same for 32-bit processors.
typedef struct {
  UINT32 ExceptionData;
  UINT8 FxSaveState[512];
  UINT32 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT32 Cr0, Cr1, Cr2, Cr3, Cr4;
  UINT32 Eflags;
  UINT32 Ldtr, Tr;
  UINT32 Gdtr[2], Idtr[2];
  UINT32 Eip;
  UINT32 Gs, Fs, Es, Ds, Cs, Ss;
  UINT32 Edi, Esi, Ebp, Esp, Ebx, Edx, Ecx, Eax;
} EXCEPTION_CONTEXT_IA32;
static_assert(offsetof(EXCEPTION_CONTEXT_IA32, Dr0) == 516);
static_assert(sizeof(EXCEPTION_CONTEXT_IA32) == 516 + 4 * 33);

#if defined(__x86_64__)
typedef EXCEPTION_CONTEXT_X64 EXCEPTION_CONTEXT;
#else
typedef EXCEPTION_CONTEXT_IA32 EXCEPTION_CONTEXT;
#endif

// Vectors whose exceptions push an error code: 8, 10-14, 17, 21.
#define EXCEPTION_ERROR_CODE_MASK 0x227D00u

// The name of Vector as the report prints it ("Reserved" past 21).
const CHAR8 *ExceptionName(UINTN Vector);

// Formats into a 256-byte buffer and writes it to COM1, waiting before each
// byte for the transmitter (line-status bit 5); there is no time-out.
VOID EFIAPI ExceptionPrint(const CHAR8 *Format, ...);

// COM1 at 115200 baud, 8 data bits, no parity, one stop bit.
VOID ExceptionSerialInit(VOID);

// The register report of an exception (the lines from the exception type
// through FXSAVE_STATE), for this build's processor width.
VOID ExceptionDumpContext(UINTN Vector, const EXCEPTION_CONTEXT *Context, UINT32 ApicId);
// Its error-code line, for the vectors that push one: the code at this
// build's width and, for a page fault, what its bits say.
VOID ExceptionDumpErrorCode(UINTN Vector, UINT64 Code);

// The image that holds Rip: looked for from Rip down, 4 bytes at a time,
// but never below Rip - EXCEPTION_IMAGE_SCAN_LIMIT nor below Floor. A
// fault handler that walked to address 0 would touch unmapped memory (and
// fault again) and take time in proportion to the address; no early-phase
// image is larger than the limit.
#define EXCEPTION_IMAGE_SCAN_LIMIT 0x1000000u
VOID DumpImageOfIp(UINTN Rip);
VOID DumpImageOfIpAbove(UINTN Rip, UINTN Floor);

// Vector hand-off entries of the phase before: keep a vector's handler,
// or run ours before or after it. The table ends with an Attribute of
// EXCEPTION_HANDOFF_END.
#define EXCEPTION_HANDOFF_HOOK 0
#define EXCEPTION_HANDOFF_HOOK_BEFORE 1
#define EXCEPTION_HANDOFF_HOOK_AFTER 2
#define EXCEPTION_HANDOFF_NONE 0xFFFFFFFFu  // no entry: handled here
#define EXCEPTION_HANDOFF_END 0x80000000u
typedef struct {
  UINT32 VectorNumber;
  UINT32 Attribute;
  GUID Owner;
} EXCEPTION_VECTOR_HANDOFF;
static_assert(sizeof(EXCEPTION_VECTOR_HANDOFF) == 24);

#define EXCEPTION_VECTOR_COUNT 32

// The phase before's vector hand-off information PPI: a pointer to its
// table.
#define EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID \
  {0x3CD652B4, 0x6D33, 0x4DCE, {0x89, 0xDB, 0x83, 0xDF, 0x97, 0x66, 0xFC, 0xCA}}
typedef struct {
  EXCEPTION_VECTOR_HANDOFF *Info;
} EFI_PEI_VECTOR_HANDOFF_INFO_PPI;

// One interrupt gate of this build's width (16 bytes for 64-bit processors,
// 8 for 32-bit ones).
#pragma pack(push, 1)
typedef struct {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT8 Reserved0;
  UINT8 GateType;
  UINT16 OffsetHigh;
#if defined(__x86_64__)
  UINT32 OffsetUpper;
  UINT32 Reserved1;
#endif
} EXCEPTION_GATE;
#pragma pack(pop)
#define EXCEPTION_GATE_INTERRUPT 0x8E

// The per-vector attributes a hand-off table asks for: every vector
// EXCEPTION_HANDOFF_NONE unless an entry names it. EFI_INVALID_PARAMETER,
// with Attributes as they were, for an attribute above 2. At most
// MaxEntries entries are read, so a table without its end marker is not
// followed past its size.
EFI_STATUS ExceptionHandoffAttributes(const EXCEPTION_VECTOR_HANDOFF *Table, UINTN MaxEntries,
                                      UINT32 Attributes[EXCEPTION_VECTOR_COUNT]);

// Gives every gate below the IDT's gate count and 32 (Limit + 1 bytes at
// Gates) selector Cs, and points those of vectors that are not kept at
// the stubs (stub i at FirstStub + i * StubSize); PreviousHandlers
// receives the old target of every hooked vector. Returns how many slots
// the IDT has (at most 32).
UINTN ExceptionInstallGates(EXCEPTION_GATE *Gates, UINT16 Limit, UINT16 Cs, UINTN FirstStub, UINTN StubSize,
                            const UINT32 Attributes[EXCEPTION_VECTOR_COUNT],
                            UINTN PreviousHandlers[EXCEPTION_VECTOR_COUNT]);
UINTN ExceptionGateTarget(const EXCEPTION_GATE *Gate);

// The report of an exception below 32 on COM1, under DisplayLock so that
// processors faulting together do not mix their lines: the serial set-up,
// the registers and the image of the faulting address. Vectors of 32 and
// above print nothing. Returns whether a report was printed.
BOOLEAN ExceptionReport(UINTN Vector, const EXCEPTION_CONTEXT *Context, UINT32 ApicId, volatile UINTN *DisplayLock);

// ------------------------------------------------------------ the handlers

// A vector's entry stub: push the vector number, push the accumulator,
// load the common entry's address into it and jump there. The address is
// patched in at set-up time; the stubs lie StubSize bytes apart.
//   64-bit: 6A vv 50 48 B8 <imm64> FF E0   (15 bytes)
//   32-bit: 6A vv 50 B8 <imm32> FF E0      (10 bytes)
#define EXCEPTION_STUB_VECTOR_OFFSET 1
#if defined(__x86_64__)
#define EXCEPTION_STUB_TARGET_OFFSET 5
#define EXCEPTION_STUB_SIZE 15
#else
#define EXCEPTION_STUB_TARGET_OFFSET 4
#define EXCEPTION_STUB_SIZE 10
#endif
#define EXCEPTION_STUB_COPY_SIZE 16

// Where this build's stubs and entries lie.
typedef struct {
  UINTN ExceptionStart;           // stub of vector 0
  UINTN ExceptionStubHeaderSize;  // distance between stubs
  UINTN HookAfterStubHeaderStart; // the stub a hook-after record copies
  UINTN CommonEntry;              // where the vector stubs jump
  UINTN HookAfterEntry;           // where the hook-after stub jumps
} EXCEPTION_STUB_TEMPLATE_MAP;
VOID ExceptionStubTemplates(EXCEPTION_STUB_TEMPLATE_MAP *Map);
// The code segment selector this processor runs with.
UINT16 ExceptionCurrentCs(VOID);

// One per vector below 32. A hook-after sequence holds Lock from the
// exception until the previous handler comes back through HookAfterStub;
// ApicId tells the processor that holds it, and the Old* fields keep the
// interrupted context meanwhile.
typedef struct {
  SPIN_LOCK Lock;
  UINT32 ApicId;
  UINT32 Attribute;
  UINTN OldHandler;
  UINTN OldSs;
  UINTN OldSp;
  UINTN OldFlags;
  UINTN OldCs;
  UINTN OldIp;
  UINTN ExceptionData;
  UINT8 HookAfterStub[EXCEPTION_STUB_COPY_SIZE];
} RESERVED_VECTOR_DATA;
#if defined(__x86_64__)
static_assert(sizeof(RESERVED_VECTOR_DATA) == 88);
#else
static_assert(sizeof(RESERVED_VECTOR_DATA) == 56);
#endif

// A handler of the driver phase's kind; none register in this phase.
typedef VOID(EFIAPI *EXCEPTION_EXTERNAL_HANDLER)(UINTN ExceptionType, EXCEPTION_CONTEXT *SystemContext);

typedef struct {
  UINTN IdtSlots;
  SPIN_LOCK DisplayLock;
  RESERVED_VECTOR_DATA *ReservedVectors;
  EXCEPTION_EXTERNAL_HANDLER *ExternalHandlers;
} EXCEPTION_HANDLER_DATA;
static_assert(sizeof(EXCEPTION_HANDLER_DATA) == 4 * sizeof(UINTN));

// The copy of vector 0's stub that IDT entry 0 points to, with the handler
// data behind it: how the common entry finds the data on any processor
// that runs with this IDT or a copy of it.
typedef struct {
  UINT8 Stub[EXCEPTION_STUB_COPY_SIZE];
  EXCEPTION_HANDLER_DATA *Data;
} EXCEPTION0_STUB_HEADER;
static_assert(offsetof(EXCEPTION0_STUB_HEADER, Data) == 16);

// Code that jumps to Target leaving every register and the stack as they
// are: the vector-0 copy when the phase before keeps vector 0.
VOID ExceptionJumpStub(UINT8 Stub[EXCEPTION_STUB_COPY_SIZE], UINTN Target);

// At most this many hand-off entries are read when no end marker comes.
#define EXCEPTION_HANDOFF_MAX_ENTRIES 256

// Installs the handlers of vectors 0-31 in the IDT this processor runs
// with, honouring HandoffTable (NULL: every vector handled here).
// EFI_INVALID_PARAMETER, with the IDT unchanged, for an attribute above 2;
// EFI_OUT_OF_RESOURCES (after the assertion) when pool runs out.
EFI_STATUS InstallExceptionStubs(const EXCEPTION_VECTOR_HANDOFF *HandoffTable);
// The table of the vector hand-off information PPI, NULL when it is not
// installed.
const EXCEPTION_VECTOR_HANDOFF *ExceptionHandoffTable(VOID);

// The same on an IDT of the caller's choice with handler data and a vector-0
// copy already made: no pool is taken, so a processor other than the one
// that set up the data can point its own IDT at the same handlers.
// Returns the IDT's slot count.
UINTN ExceptionStubsAttach(const IA32_DESCRIPTOR *Idtr, EXCEPTION_HANDLER_DATA *Data,
                           EXCEPTION0_STUB_HEADER *Stub0);

// The handler data of the IDT this processor runs with (IDT entry 0's
// target + 16).
EXCEPTION_HANDLER_DATA *ExceptionHandlerDataOfIdt(VOID);

// Called by the common entry with interrupts off. Returns the previous
// handler the common entry is to jump to (0: return from the interrupt).
// A vector below 32 that is not hooked before is fatal: the report goes
// to COM1 and the processor stops.
extern "C" UINTN EFIAPI ExceptionDispatch(UINTN ExceptionType, EXCEPTION_CONTEXT *SystemContext);
// Its work, for a given handler data and the caller's APIC id.
UINTN ExceptionDispatchWith(UINTN ExceptionType, EXCEPTION_CONTEXT *SystemContext, EXCEPTION_HANDLER_DATA *Data,
                            UINT32 ApicId);
