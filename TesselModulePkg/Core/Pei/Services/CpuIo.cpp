// CPU I/O and PCI configuration PPIs the services table carries until a
// platform module puts real ones in their place: block accesses report that
// the service is not available yet, single reads give 0, writes are dropped.
#include "ServicesInternal.h"

namespace {

EFI_STATUS EFIAPI BlockAccess(const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, EFI_PEI_CPU_IO_PPI_WIDTH,
                              UINT64, UINTN, VOID *) {
  return EFI_NOT_AVAILABLE_YET;
}

template <typename T>
T EFIAPI ReadNothing(const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64) {
  return 0;
}

template <typename T>
VOID EFIAPI WriteNothing(const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64, T) {}

EFI_STATUS EFIAPI PciAccess(const EFI_PEI_SERVICES **, const EFI_PEI_PCI_CFG2_PPI *, EFI_PEI_PCI_CFG_PPI_WIDTH,
                            UINT64, VOID *) {
  return EFI_NOT_AVAILABLE_YET;
}

EFI_STATUS EFIAPI PciModify(const EFI_PEI_SERVICES **, const EFI_PEI_PCI_CFG2_PPI *, EFI_PEI_PCI_CFG_PPI_WIDTH,
                            UINT64, VOID *, VOID *) {
  return EFI_NOT_AVAILABLE_YET;
}

const EFI_PEI_CPU_IO_PPI kCpuIo = {
    {BlockAccess, BlockAccess},
    {BlockAccess, BlockAccess},
    ReadNothing<UINT8>,
    ReadNothing<UINT16>,
    ReadNothing<UINT32>,
    ReadNothing<UINT64>,
    WriteNothing<UINT8>,
    WriteNothing<UINT16>,
    WriteNothing<UINT32>,
    WriteNothing<UINT64>,
    ReadNothing<UINT8>,
    ReadNothing<UINT16>,
    ReadNothing<UINT32>,
    ReadNothing<UINT64>,
    WriteNothing<UINT8>,
    WriteNothing<UINT16>,
    WriteNothing<UINT32>,
    WriteNothing<UINT64>,
};

const EFI_PEI_PCI_CFG2_PPI kPciCfg = {PciAccess, PciAccess, PciModify, 0};

} // namespace

// The table's members are not const in the PI layout; nothing writes
// through them.
EFI_PEI_CPU_IO_PPI *PeiPlaceholderCpuIo(VOID) { return const_cast<EFI_PEI_CPU_IO_PPI *>(&kCpuIo); }
EFI_PEI_PCI_CFG2_PPI *PeiPlaceholderPciCfg(VOID) { return const_cast<EFI_PEI_PCI_CFG2_PPI *>(&kPciCfg); }
