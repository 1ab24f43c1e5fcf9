// CPU I/O and PCI configuration access of the early phase, carried by the
// services table. The core installs placeholders that a platform module
// replaces.
#pragma once

#include <Pi/PiPeiCis.h>

// The low two bits give the element size as a power of two and the next two the mode. FifoUint16
// is 5: 5 & 3 = 1 means 2 bytes, and 5 >> 2 = 1 means FIFO. FIFO modes keep the address fixed
// while the buffer advances; fill modes keep the buffer fixed while the address advances.
// Inserting a value would break this arithmetic.
typedef enum {
  EfiPeiCpuIoWidthUint8,
  EfiPeiCpuIoWidthUint16,
  EfiPeiCpuIoWidthUint32,
  EfiPeiCpuIoWidthUint64,
  EfiPeiCpuIoWidthFifoUint8,
  EfiPeiCpuIoWidthFifoUint16,
  EfiPeiCpuIoWidthFifoUint32,
  EfiPeiCpuIoWidthFifoUint64,
  EfiPeiCpuIoWidthFillUint8,
  EfiPeiCpuIoWidthFillUint16,
  EfiPeiCpuIoWidthFillUint32,
  EfiPeiCpuIoWidthFillUint64,
  EfiPeiCpuIoWidthMaximum
} EFI_PEI_CPU_IO_PPI_WIDTH;

// Count is in elements of Width, not bytes, so a count of 4 with 32-bit width transfers 16 bytes
// and Buffer must hold that much, except in fill modes, where it holds a single element.
typedef EFI_STATUS(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_MEM)(const EFI_PEI_SERVICES **PeiServices,
                                                      const EFI_PEI_CPU_IO_PPI *This,
                                                      EFI_PEI_CPU_IO_PPI_WIDTH Width, UINT64 Address,
                                                      UINTN Count, VOID *Buffer);

typedef struct {
  EFI_PEI_CPU_IO_PPI_IO_MEM Read;
  EFI_PEI_CPU_IO_PPI_IO_MEM Write;
} EFI_PEI_CPU_IO_PPI_ACCESS;

// The single-value reads return the data itself, leaving no way to report a failure; use the Read
// members above when a status is needed.
typedef UINT8(EFIAPI *EFI_PEI_CPU_IO_PPI_READ8)(const EFI_PEI_SERVICES **PeiServices,
                                                const EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
typedef UINT16(EFIAPI *EFI_PEI_CPU_IO_PPI_READ16)(const EFI_PEI_SERVICES **PeiServices,
                                                  const EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
typedef UINT32(EFIAPI *EFI_PEI_CPU_IO_PPI_READ32)(const EFI_PEI_SERVICES **PeiServices,
                                                  const EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
typedef UINT64(EFIAPI *EFI_PEI_CPU_IO_PPI_READ64)(const EFI_PEI_SERVICES **PeiServices,
                                                  const EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_WRITE8)(const EFI_PEI_SERVICES **PeiServices,
                                                const EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT8 Data);
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_WRITE16)(const EFI_PEI_SERVICES **PeiServices,
                                                 const EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT16 Data);
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_WRITE32)(const EFI_PEI_SERVICES **PeiServices,
                                                 const EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT32 Data);
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_WRITE64)(const EFI_PEI_SERVICES **PeiServices,
                                                 const EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT64 Data);

// Completes the type that the services table refers to through its CpuIo member. Mem and Io share
// one pair type, and the single accesses share their types too, so the compiler will not notice an
// I/O function stored in a memory slot.
struct _EFI_PEI_CPU_IO_PPI {
  EFI_PEI_CPU_IO_PPI_ACCESS Mem;
  EFI_PEI_CPU_IO_PPI_ACCESS Io;
  EFI_PEI_CPU_IO_PPI_READ8 IoRead8;
  EFI_PEI_CPU_IO_PPI_READ16 IoRead16;
  EFI_PEI_CPU_IO_PPI_READ32 IoRead32;
  EFI_PEI_CPU_IO_PPI_READ64 IoRead64;
  EFI_PEI_CPU_IO_PPI_WRITE8 IoWrite8;
  EFI_PEI_CPU_IO_PPI_WRITE16 IoWrite16;
  EFI_PEI_CPU_IO_PPI_WRITE32 IoWrite32;
  EFI_PEI_CPU_IO_PPI_WRITE64 IoWrite64;
  EFI_PEI_CPU_IO_PPI_READ8 MemRead8;
  EFI_PEI_CPU_IO_PPI_READ16 MemRead16;
  EFI_PEI_CPU_IO_PPI_READ32 MemRead32;
  EFI_PEI_CPU_IO_PPI_READ64 MemRead64;
  EFI_PEI_CPU_IO_PPI_WRITE8 MemWrite8;
  EFI_PEI_CPU_IO_PPI_WRITE16 MemWrite16;
  EFI_PEI_CPU_IO_PPI_WRITE32 MemWrite32;
  EFI_PEI_CPU_IO_PPI_WRITE64 MemWrite64;
};
// Two pairs and sixteen single functions make 4 + 16 = 20 pointers, or 160 and 80 bytes.
EFI_SIZE(EFI_PEI_CPU_IO_PPI, 160, 80);

// The value is the exponent of the size in bytes, so 1 << Width gives 1, 2, 4 or 8. FIFO and fill
// modes do not exist here, since a call moves one element.
typedef enum {
  EfiPeiPciCfgWidthUint8 = 0,
  EfiPeiPciCfgWidthUint16 = 1,
  EfiPeiPciCfgWidthUint32 = 2,
  EfiPeiPciCfgWidthUint64 = 3,
  EfiPeiPciCfgWidthMaximum
} EFI_PEI_PCI_CFG_PPI_WIDTH;

// Address packs the bus into bits 24 to 31, the device into 16 to 23, the function into 8 to 15
// and a register below 256 into the low byte. Bus 0, device 31, function 0, register 0x40 is
// 0x001F0040.
typedef EFI_STATUS(EFIAPI *EFI_PEI_PCI_CFG2_PPI_IO)(const EFI_PEI_SERVICES **PeiServices,
                                                    const EFI_PEI_PCI_CFG2_PPI *This,
                                                    EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *Buffer);
// SetBits and ClearBits point to masks as wide as Width says. With 0x0003 in the register, setting
// 0x0004 and clearing 0x0001 leaves 0x0006; bits in neither mask keep their value.
typedef EFI_STATUS(EFIAPI *EFI_PEI_PCI_CFG2_PPI_RW)(const EFI_PEI_SERVICES **PeiServices,
                                                    const EFI_PEI_PCI_CFG2_PPI *This,
                                                    EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address,
                                                    VOID *SetBits, VOID *ClearBits);

struct _EFI_PEI_PCI_CFG2_PPI {
  EFI_PEI_PCI_CFG2_PPI_IO Read;
  EFI_PEI_PCI_CFG2_PPI_IO Write;
  EFI_PEI_PCI_CFG2_PPI_RW Modify;
  // The PCI segment this instance serves. Address has no field for it, so a system with several
  // segments needs an instance for each of them.
  UINT16 Segment;
};
// Pins the member behind three function pointers; the padding after the 16-bit value is not
// checked.
EFI_LAYOUT(EFI_PEI_PCI_CFG2_PPI, Segment, 24, 12);
