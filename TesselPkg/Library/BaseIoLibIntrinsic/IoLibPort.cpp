// Single port accesses: the instructions themselves, or the machine model's
// hooks in host builds.
#include <Library/IoLib.h>

#if defined(TESSEL_HOST)
#include <HostMachine.h>
#endif

UINT8 IoRead8(UINTN Port) {
#if defined(TESSEL_HOST)
  return HostMachineIoRead8((UINT16)Port);
#else
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"((UINT16)Port));
  return Value;
#endif
}

UINT16 IoRead16(UINTN Port) {
#if defined(TESSEL_HOST)
  return HostMachineIoRead16((UINT16)Port);
#else
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"((UINT16)Port));
  return Value;
#endif
}

UINT32 IoRead32(UINTN Port) {
#if defined(TESSEL_HOST)
  return HostMachineIoRead32((UINT16)Port);
#else
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"((UINT16)Port));
  return Value;
#endif
}

UINT8 IoWrite8(UINTN Port, UINT8 Value) {
#if defined(TESSEL_HOST)
  HostMachineIoWrite8((UINT16)Port, Value);
#else
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"((UINT16)Port));
#endif
  return Value;
}

UINT16 IoWrite16(UINTN Port, UINT16 Value) {
#if defined(TESSEL_HOST)
  HostMachineIoWrite16((UINT16)Port, Value);
#else
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"((UINT16)Port));
#endif
  return Value;
}

UINT32 IoWrite32(UINTN Port, UINT32 Value) {
#if defined(TESSEL_HOST)
  HostMachineIoWrite32((UINT16)Port, Value);
#else
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"((UINT16)Port));
#endif
  return Value;
}
