// Debug messages on the hypervisor's debug port and the assertions that
// every deliverable keeps live.
//
// How an assertion stops is chosen per deliverable when it is built: with
// TESSEL_ASSERT_BREAKPOINT=1 in the module's DEFINES, DebugAssertFail
// executes a breakpoint and returns when a debugger resumes it (the caller's
// code after the assertion then runs, which is why checked routines still
// return their error status). Without it, DebugAssertFail spins on a flag that
// only a debugger can clear. In host builds both stops are the machine
// model's breakpoint hook, whose policy decides between ending the run and
// returning.
#pragma once

#include <Base.h>

// Error levels; a message is printed when its level shares a bit with
// DEBUG_PRINT_MASK.
#define DEBUG_INIT 0x00000001u
#define DEBUG_WARN 0x00000002u
#define DEBUG_LOAD 0x00000004u
#define DEBUG_FS 0x00000008u
#define DEBUG_INFO 0x00000040u
#define DEBUG_DISPATCH 0x00000080u
#define DEBUG_CACHE 0x00200000u
#define DEBUG_VERBOSE 0x00400000u
#define DEBUG_ERROR 0x80000000u
#define DEBUG_PRINT_MASK 0x8000004Fu

// I/O port of the debug console, and what a read of it answers when present.
#define DEBUG_PORT_ADDRESS 0x402
#define DEBUG_PORT_PRESENT_ANSWER 0xE9
// One message or assertion line, terminator included; longer text is cut.
#define DEBUG_MESSAGE_BUFFER_SIZE 256

// The highest address as it appears in range assertions of this build.
#if defined(MDE_CPU_X64)
#define DEBUG_MAX_ADDRESS_TEXT "0xFFFFFFFFFFFFFFFFULL"
#else
#define DEBUG_MAX_ADDRESS_TEXT "0xFFFFFFFF"
#endif

// TRUE when the debug port answered its probe; the probe is one read of the
// port, done on the first call of the image.
BOOLEAN DebugPortDetect(VOID);

// Prints the message when ErrorLevel passes DEBUG_PRINT_MASK and the port is
// present.
VOID EFIAPI DebugPortPrint(UINTN ErrorLevel, const CHAR8 *Format, ...);

// Formats into DEBUG_MESSAGE_BUFFER_SIZE bytes and writes them to the port.
VOID EFIAPI DebugPortVPrint(const CHAR8 *Format, VA_LIST Marker);

// Writes "ASSERT <FileName>(<LineNumber>): <Description>" and a line end to
// the port when present, then stops as described above.
VOID DebugAssertFail(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);

// Both TRUE in every deliverable.
BOOLEAN DebugPrintIsOn(VOID);
BOOLEAN DebugCodeIsOn(VOID);

// Asserts Expression, reporting Text (a string literal) as the condition.
// Conditions whose reported text must differ from their spelling in C++
// (null pointers, limits, address ranges that differ per build) use this
// form.
#define ASSERT_TEXT(Expression, Text)                      \
  do {                                                     \
    if (!(Expression)) {                                   \
      DebugAssertFail(__FILE__, __LINE__, Text);           \
    }                                                      \
  } while (FALSE)

#define ASSERT(Expression) ASSERT_TEXT(Expression, #Expression)

// A status that must not be an error: its name on the port at DEBUG_ERROR,
// then the assertion "!EFI_ERROR (<argument>)".
#define ASSERT_EFI_ERROR(StatusParameter)                                            \
  do {                                                                               \
    if (RETURN_ERROR(StatusParameter)) {                                             \
      if (DebugPrintIsOn()) {                                                        \
        DebugPortPrint(DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n",            \
                       (UINTN)(StatusParameter));                                    \
      }                                                                              \
      DebugAssertFail(__FILE__, __LINE__, "!EFI_ERROR (" #StatusParameter ")");      \
    }                                                                                \
  } while (FALSE)

// DEBUG ((Level, Format, ...)): the doubled parentheses carry the whole
// argument list.
#define DEBUG(Expression)        \
  do {                           \
    if (DebugPrintIsOn()) {      \
      DebugPortPrint Expression; \
    }                            \
  } while (FALSE)

// From an embedded link or interface pointer back to its record, checking the
// record's 32-bit Signature field.
#define CR(Record, TYPE, Field, TestSignature)                                     \
  ((BASE_CR(Record, TYPE, Field)->Signature != (TestSignature))                    \
       ? (DebugAssertFail(__FILE__, __LINE__, "CR has Bad Signature"),             \
          BASE_CR(Record, TYPE, Field))                                            \
       : BASE_CR(Record, TYPE, Field))
