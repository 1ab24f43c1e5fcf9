/* The machine model's hooks: what the host build of the system's lowest
 * layer calls in place of port I/O and the processor instructions. Plain C
 * with fixed-width types, so any image can declare them without the UEFI
 * headers. The runner and the test programs export them to the host images
 * they load. */
#ifndef HOST_MACHINE_H_
#define HOST_MACHINE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint8_t HostMachineIoRead8(uint16_t Port);
uint16_t HostMachineIoRead16(uint16_t Port);
uint32_t HostMachineIoRead32(uint16_t Port);
void HostMachineIoWrite8(uint16_t Port, uint8_t Value);
void HostMachineIoWrite16(uint16_t Port, uint16_t Value);
void HostMachineIoWrite32(uint16_t Port, uint32_t Value);

/* Registers receives EAX, EBX, ECX and EDX, in that order. */
void HostMachineCpuid(uint32_t Leaf, uint32_t Subleaf, uint32_t Registers[4]);
uint64_t HostMachineReadMsr(uint32_t Index);
void HostMachineWriteMsr(uint32_t Index, uint64_t Value);

void HostMachineDisableInterrupts(void);
void HostMachineEnableInterrupts(void);
/* 1 when interrupts are enabled, 0 when not. */
uint8_t HostMachineGetInterruptState(void);
void HostMachineHalt(void);
/* A processor that waits awake (a spin on a memory word): the point where
 * an INIT sent to it takes effect, as it would at any instruction. */
void HostMachineIdle(void);

/* The interrupt descriptor table register of the calling thread's emulated
 * processor: each thread has its own, as each processor does. A machine
 * reset sets every thread's back to base 0, limit 0xFFFF. */
void HostMachineReadIdtr(uint16_t *Limit, uintptr_t *Base);
void HostMachineWriteIdtr(uint16_t Limit, uintptr_t Base);

/* Which emulated processor the calling thread runs as, as a token, and a
 * switch to another one's token: how a model of several processors lets two
 * threads trade processors when the boot processor's role moves. A model of
 * one processor answers 0 and ignores the switch. */
uintptr_t HostMachineCurrentProcessor(void);
void HostMachineBecomeProcessor(uintptr_t Processor);

/* "Physical" memory as the system's lowest layer sees it: Length bytes at
 * Address are copied when every byte lies in memory the platform holds (its
 * system table and services tables, the configuration table array, live
 * pool and page allocations, regions a test holds). Writes reach only
 * allocations and writable held regions. 0 on success; -1, with nothing
 * copied, for any other range, including one that wraps. */
int HostMachineMemoryRead(uint64_t Address, void *Buffer, uint64_t Length);
int HostMachineMemoryWrite(uint64_t Address, const void *Buffer, uint64_t Length);

/* A breakpoint instruction: reports the pending assertion and, by the
 * platform's policy, ends the run or returns as a debugger would. */
void HostMachineBreakpoint(void);

#ifdef __cplusplus
}
#endif

#endif /* HOST_MACHINE_H_ */
