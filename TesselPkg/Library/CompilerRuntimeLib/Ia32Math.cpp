// 64-bit multiply, divide and shift helpers that the compiler calls in IA32
// code. Division and multiplication take their operands on the stack and pop
// them (stdcall); the shifts take EDX:EAX and CL.
#include <Base.h>

#if defined(MDE_CPU_IA32)

namespace {

// Shift-and-subtract division on 32-bit halves only; it must not itself need
// a 64-bit division helper.
UINT64 DivModU64(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder) {
  if (Divisor == 0) {
    // The instruction would fault with a divide error; do the same.
    __builtin_trap();
  }
  if ((Divisor >> 32) == 0 && (Dividend >> 32) == 0) {
    UINT32 D = (UINT32)Divisor;
    UINT32 N = (UINT32)Dividend;
    *Remainder = N % D;
    return N / D;
  }
  UINT64 Quotient = 0;
  UINT64 Rest = 0;
  for (int Bit = 63; Bit >= 0; Bit--) {
    Rest = (Rest << 1) | ((Dividend >> Bit) & 1);
    if (Rest >= Divisor) {
      Rest -= Divisor;
      Quotient |= 1ULL << Bit;
    }
  }
  *Remainder = Rest;
  return Quotient;
}

UINT64 Magnitude(INT64 Value) { return Value < 0 ? 0 - (UINT64)Value : (UINT64)Value; }

}  // namespace

// The compiler calls these by their undecorated names even though they pop
// their arguments, so the stdcall decoration (@16) is overridden.
extern "C" {
__attribute__((stdcall)) UINT64 _aulldiv(UINT64, UINT64) __asm__("__aulldiv");
__attribute__((stdcall)) UINT64 _aullrem(UINT64, UINT64) __asm__("__aullrem");
__attribute__((stdcall)) INT64 _alldiv(INT64, INT64) __asm__("__alldiv");
__attribute__((stdcall)) INT64 _allrem(INT64, INT64) __asm__("__allrem");
__attribute__((stdcall)) INT64 _allmul(INT64, INT64) __asm__("__allmul");

__attribute__((stdcall)) UINT64 _aulldiv(UINT64 Dividend, UINT64 Divisor) {
  UINT64 Remainder;
  return DivModU64(Dividend, Divisor, &Remainder);
}

__attribute__((stdcall)) UINT64 _aullrem(UINT64 Dividend, UINT64 Divisor) {
  UINT64 Remainder;
  DivModU64(Dividend, Divisor, &Remainder);
  return Remainder;
}

__attribute__((stdcall)) INT64 _alldiv(INT64 Dividend, INT64 Divisor) {
  UINT64 Remainder;
  UINT64 Quotient = DivModU64(Magnitude(Dividend), Magnitude(Divisor), &Remainder);
  return ((Dividend < 0) != (Divisor < 0)) ? (INT64)(0 - Quotient) : (INT64)Quotient;
}

__attribute__((stdcall)) INT64 _allrem(INT64 Dividend, INT64 Divisor) {
  UINT64 Remainder;
  DivModU64(Magnitude(Dividend), Magnitude(Divisor), &Remainder);
  // The remainder takes the sign of the dividend.
  return Dividend < 0 ? (INT64)(0 - Remainder) : (INT64)Remainder;
}

__attribute__((stdcall)) INT64 _allmul(INT64 Left, INT64 Right) {
  UINT32 Ll = (UINT32)Left, Lh = (UINT32)((UINT64)Left >> 32);
  UINT32 Rl = (UINT32)Right, Rh = (UINT32)((UINT64)Right >> 32);
  UINT64 Low = (UINT64)Ll * Rl;
  UINT32 High = (UINT32)(Low >> 32) + Ll * Rh + Lh * Rl;
  return (INT64)(((UINT64)High << 32) | (UINT32)Low);
}

// EDX:EAX shifted by CL (taken modulo 64).
__attribute__((naked)) void _allshl() {
  __asm__ volatile(
      "cmpb $64, %cl\n\t"
      "jae 2f\n\t"
      "cmpb $32, %cl\n\t"
      "jae 1f\n\t"
      "shldl %cl, %eax, %edx\n\t"
      "shll %cl, %eax\n\t"
      "retl\n"
      "1:\n\t"
      "movl %eax, %edx\n\t"
      "xorl %eax, %eax\n\t"
      "andb $31, %cl\n\t"
      "shll %cl, %edx\n\t"
      "retl\n"
      "2:\n\t"
      "xorl %eax, %eax\n\t"
      "xorl %edx, %edx\n\t"
      "retl\n\t");
}

__attribute__((naked)) void _aullshr() {
  __asm__ volatile(
      "cmpb $64, %cl\n\t"
      "jae 2f\n\t"
      "cmpb $32, %cl\n\t"
      "jae 1f\n\t"
      "shrdl %cl, %edx, %eax\n\t"
      "shrl %cl, %edx\n\t"
      "retl\n"
      "1:\n\t"
      "movl %edx, %eax\n\t"
      "xorl %edx, %edx\n\t"
      "andb $31, %cl\n\t"
      "shrl %cl, %eax\n\t"
      "retl\n"
      "2:\n\t"
      "xorl %eax, %eax\n\t"
      "xorl %edx, %edx\n\t"
      "retl\n\t");
}

__attribute__((naked)) void _allshr() {
  __asm__ volatile(
      "cmpb $64, %cl\n\t"
      "jae 2f\n\t"
      "cmpb $32, %cl\n\t"
      "jae 1f\n\t"
      "shrdl %cl, %edx, %eax\n\t"
      "sarl %cl, %edx\n\t"
      "retl\n"
      "1:\n\t"
      "movl %edx, %eax\n\t"
      "sarl $31, %edx\n\t"
      "andb $31, %cl\n\t"
      "sarl %cl, %eax\n\t"
      "retl\n"
      "2:\n\t"
      "sarl $31, %edx\n\t"
      "movl %edx, %eax\n\t"
      "retl\n\t");
}

}  // extern "C"

#endif
