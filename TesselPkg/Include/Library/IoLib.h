// Port I/O: single accesses, the FIFO (string) transfers and PCI
// configuration space through the address and data ports 0xCF8/0xCFC.
#pragma once

#include <Base.h>

UINT8 IoRead8(UINTN Port);
UINT16 IoRead16(UINTN Port);
UINT32 IoRead32(UINTN Port);
UINT8 IoWrite8(UINTN Port, UINT8 Value);
UINT16 IoWrite16(UINTN Port, UINT16 Value);
UINT32 IoWrite32(UINTN Port, UINT32 Value);

// Count items of 1, 2 or 4 bytes between Port and Buffer: one repeated string
// instruction, or a loop of single accesses when IoFifoSevUnrollNeeded says
// so. Buffer needs no alignment. A Count of 0 moves nothing.
VOID PortReadFifo8(UINTN Port, UINTN Count, VOID *Buffer);
VOID PortReadFifo16(UINTN Port, UINTN Count, VOID *Buffer);
VOID PortReadFifo32(UINTN Port, UINTN Count, VOID *Buffer);
VOID PortWriteFifo8(UINTN Port, UINTN Count, const VOID *Buffer);
VOID PortWriteFifo16(UINTN Port, UINTN Count, const VOID *Buffer);
VOID PortWriteFifo32(UINTN Port, UINTN Count, const VOID *Buffer);

// TRUE when string port instructions must not be used: a guest with SEV
// memory encryption but without SEV-ES, whose hypervisor cannot read the
// encrypted buffer of a string instruction. Evaluated afresh on every call.
BOOLEAN IoFifoSevUnrollNeeded(VOID);

// PCI configuration space of bus 0-255, device 0-31, function 0-7, register
// 0-255, through ports 0xCF8/0xCFC. Each access runs with interrupts off and
// leaves the address port as it found it. Register must be aligned to the
// access size; a field out of range is an assertion (the access then reads
// all ones or writes nothing).
#define PCI_CF8_ADDRESS_PORT 0xCF8
#define PCI_CF8_DATA_PORT 0xCFC
UINT8 PciCf8Read8(UINTN Bus, UINTN Device, UINTN Function, UINTN Register);
UINT16 PciCf8Read16(UINTN Bus, UINTN Device, UINTN Function, UINTN Register);
UINT32 PciCf8Read32(UINTN Bus, UINTN Device, UINTN Function, UINTN Register);
UINT8 PciCf8Write8(UINTN Bus, UINTN Device, UINTN Function, UINTN Register, UINT8 Value);
UINT16 PciCf8Write16(UINTN Bus, UINTN Device, UINTN Function, UINTN Register, UINT16 Value);
UINT32 PciCf8Write32(UINTN Bus, UINTN Device, UINTN Function, UINTN Register, UINT32 Value);
