// The walks over a function's configuration space that the pci command's
// explanation makes, apart from the printing so they can be tested alone.
// Every result lies inside the space, however the bytes are laid out.
#pragma once

#include <Uefi.h>

#define PCI_CONFIG_SIZE 0x100
#define PCI_EXPRESS_CONFIG_SIZE 0x1000

// The offset of the first capability with Id in the list of the 256-byte
// header (from 0x34, or 0x14 for a CardBus bridge), or 0 when there is
// none. The walk ends on a pointer below 0x40, one not a multiple of 4, a
// pointer already visited, and after 48 capabilities (as many as fit).
UINT8 PciFindCapability(const UINT8 *Config, UINT8 Id);

// The offsets of the extended capabilities in Space (4096 bytes), from
// 0x100, into Offsets (room for Max): the walk ends on an id or version of
// 0, a next offset of 0, one outside 0x100-0xFFC, or one already visited.
// Returns the count.
UINTN PciExtendedCapabilities(const UINT8 *Space, UINT16 *Offsets, UINTN Max);

// The bytes the explanation dumps for the extended capability at Offset:
// its size as its id gives it, cut to what is left of the space. LinkWidth
// is the maximum link width (for the secondary PCI Express capability).
UINTN PciExtendedCapabilitySize(const UINT8 *Space, UINT16 Offset, UINTN LinkWidth);
