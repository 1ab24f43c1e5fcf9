// One disk of the block device component.
#pragma once

#include <Host/BlockDevice.h>
#include <Protocol/BlockIo.h>

#include <vector>

namespace Host::BlockDevice {

constexpr UINT32 kBlockSize = 512;

struct Disk {
  EFI_BLOCK_IO_PROTOCOL Protocol;
  EFI_BLOCK_IO_MEDIA Media;
  std::vector<UINT8> DevicePath;
  EFI_HANDLE Handle = nullptr;
  int Fd = -1;
};

// The disk whose protocol This is, or nullptr for a pointer of no disk.
Disk *DiskOfProtocol(const EFI_BLOCK_IO_PROTOCOL *This);

// The checks of the UEFI block I/O members, in the order firmware drivers
// make them; EFI_SUCCESS when the transfer may go ahead.
EFI_STATUS DiskCheckTransfer(const Disk &This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                             const VOID *Buffer, bool Write);
EFI_STATUS DiskRead(Disk &This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
EFI_STATUS DiskWrite(Disk &This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                     const VOID *Buffer);
EFI_STATUS DiskFlush(Disk &This);

extern const EFI_BLOCK_IO_PROTOCOL kDiskMembers;

// PciRoot(0x0)/Pci(0x1F,0x2)/Sata(Port,0xFFFF,0x0) or
// PciRoot(0x0)/Pci(0x1D,0x0)/USB(Port,0x0), with the end node.
std::vector<UINT8> DiskDevicePath(bool Usb, UINT16 Port);

}  // namespace Host::BlockDevice
