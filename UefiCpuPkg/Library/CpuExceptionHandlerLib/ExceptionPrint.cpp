// The serial report of an exception: names, COM1 output and the image that
// holds the faulting instruction.
#include <Library/BaseMemoryLib.h>
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/IoLib.h>
#include <Library/PrintLib.h>

namespace {

// Produces the text of an exception report on COM1 by polling the port. ExceptionSerialInit must
// run before ExceptionPrint, which formats into a stack buffer and sends it byte by byte.
// ExceptionDumpErrorCode builds its line from several ExceptionPrint calls, and ExceptionName
// turns a vector into its label.
constexpr UINTN kCom1 = 0x3F8;
constexpr UINTN kLineStatus = kCom1 + 5;
constexpr UINT8 kTransmitterEmpty = 0x20;

const CHAR8 *const kNames[] = {
    "#DE - Divide Error",
    "#DB - Debug",
    "NMI Interrupt",
    "#BP - Breakpoint",
    "#OF - Overflow",
    "#BR - BOUND Range Exceeded",
    "#UD - Invalid Opcode",
    "#NM - Device Not Available",
    "#DF - Double Fault",
    "Coprocessor Segment Overrun",
    "#TS - Invalid TSS",
    "#NP - Segment Not Present",
    "#SS - Stack Fault Fault",
    "#GP - General Protection",
    "#PF - Page-Fault",
    "Reserved",
    "#MF - x87 FPU Floating-Point Error",
    "#AC - Alignment Check",
    "#MC - Machine-Check",
    "#XM - SIMD floating-point",
    "#VE - Virtualization",
    "#CP - Control Protection",
};

}  // namespace

const CHAR8 *ExceptionName(UINTN Vector) {
  return Vector < sizeof(kNames) / sizeof(kNames[0]) ? kNames[Vector] : "Reserved";
}

VOID ExceptionSerialInit(VOID) {
  // While the latch bit is set, the next two writes go to the divisor, high byte first; the final
  // 7 clears it so that kCom1 carries data again.
  IoWrite8(kCom1 + 3, 0x87);  // divisor latch on
  IoWrite8(kCom1 + 1, 0);
  IoWrite8(kCom1, 1);         // 115200 baud
  IoWrite8(kCom1 + 3, 7);
}

VOID EFIAPI ExceptionPrint(const CHAR8 *Format, ...) {
  CHAR8 Buffer[256];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = AsciiBufVPrint(Buffer, sizeof(Buffer), Format, Marker);
  VA_END(Marker);
  for (UINTN I = 0; I < Length && Buffer[I] != '\0'; I++) {
    // A byte written before the transmitter is empty could overwrite the one still waiting.
    while ((IoRead8(kLineStatus) & kTransmitterEmpty) == 0) {
    }
    IoWrite8(kCom1, (UINT8)Buffer[I]);
  }
}

VOID ExceptionDumpErrorCode(UINTN Vector, UINT64 Code) {
  // The range test comes first because the shift count must stay below the mask's width.
  if (Vector >= 32 || ((EXCEPTION_ERROR_CODE_MASK >> Vector) & 1) == 0) {
    return;
  }
#if defined(__x86_64__)
  ExceptionPrint("ExceptionData - %016lx", Code);
#else
  ExceptionPrint("ExceptionData - %08x", (UINTN)Code);
#endif
  if (Vector == 14) {
    // Code 0x2 prints W:1 and P:0: a write to a page that was not present.
    ExceptionPrint("  I:%x R:%x U:%x W:%x P:%x PK:%x SS:%x SGX:%x", (UINTN)((Code >> 4) & 1), (UINTN)((Code >> 3) & 1),
                   (UINTN)((Code >> 2) & 1), (UINTN)((Code >> 1) & 1), (UINTN)(Code & 1), (UINTN)((Code >> 5) & 1),
                   (UINTN)((Code >> 6) & 1), (UINTN)((Code >> 15) & 1));
  }
  ExceptionPrint("\n");
}
