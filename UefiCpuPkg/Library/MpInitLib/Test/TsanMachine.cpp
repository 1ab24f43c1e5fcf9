// The machine for the thread-sanitized test: ports read all ones and
// ignore writes, CPUID and MSRs answer 0, and a breakpoint (a failed
// assertion) ends the test.
#include <HostMachine.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
uint8_t HostMachineIoRead8(uint16_t) { return 0xFF; }
uint16_t HostMachineIoRead16(uint16_t) { return 0xFFFF; }
uint32_t HostMachineIoRead32(uint16_t) { return 0xFFFFFFFF; }
void HostMachineIoWrite8(uint16_t, uint8_t) {}
void HostMachineIoWrite16(uint16_t, uint16_t) {}
void HostMachineIoWrite32(uint16_t, uint32_t) {}
void HostMachineCpuid(uint32_t, uint32_t, uint32_t Registers[4]) { std::memset(Registers, 0, 16); }
uint64_t HostMachineReadMsr(uint32_t) { return 0; }
void HostMachineWriteMsr(uint32_t, uint64_t) {}
void HostMachineDisableInterrupts(void) {}
void HostMachineEnableInterrupts(void) {}
uint8_t HostMachineGetInterruptState(void) { return 1; }
void HostMachineHalt(void) {}
void HostMachineReadIdtr(uint16_t *Limit, uintptr_t *Base) {
  *Limit = 0xFFFF;
  *Base = 0;
}
void HostMachineWriteIdtr(uint16_t, uintptr_t) {}
int HostMachineMemoryRead(uint64_t, void *, uint64_t) { return -1; }
int HostMachineMemoryWrite(uint64_t, const void *, uint64_t) { return -1; }
void HostMachineBreakpoint(void) {
  std::fprintf(stderr, "assertion in the thread-sanitized test\n");
  std::abort();
}
}
