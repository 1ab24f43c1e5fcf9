// Dumps of the PCI root bridge and PCI function protocols.
#include "HandleDbNamesInternal.h"

#include <Library/BaseLib.h>
#include <Library/UefiLib.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>

namespace {

using namespace HandleDb;

// The resource list carries no length; it ends at the first descriptor
// that is not an address-space one. A root bridge decodes a few windows, so
// a longer run is not a real list.
constexpr UINTN kMaxDescriptors = 64;
// Len in an ACPI descriptor does not count the tag byte and the two length bytes before the body.
// The 46-byte structure therefore carries 43.
constexpr UINT16 kAddressSpaceBodyLength = sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) - 3;
constexpr UINTN kConfigurationBytes = 64;
constexpr UINTN kBytesPerLine = 16;

}  // namespace

CHAR16 *EFIAPI HandleDbDumpPciRootBridgeIo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Bridge = (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *)OpenForDump(TheHandle, gEfiPciRootBridgeIoProtocolGuid);
  if (Bridge == NULL) {
    return NULL;
  }
  if (!Verbose) {
    return PackageString(STR_PCIRB_DUMP_NAME);
  }
  CHAR16 *Text = AppendFormatted(NULL, STR_PCIRB_DUMP_PH, Bridge->ParentHandle);
  // The test is needed because AppendFormatted accepts NULL as an empty start and would otherwise
  // return a text without the parent line.
  Text = Text != NULL ? AppendFormatted(Text, STR_PCIRB_DUMP_SEG, (UINTN)Bridge->SegmentNumber) : NULL;
  UINT64 Supports = 0;
  UINT64 Attributes = 0;
  // A bridge that refuses its attributes loses only these two lines; the segment and the resources
  // are still shown.
  if (Text != NULL && !EFI_ERROR(Bridge->GetAttributes(Bridge, &Supports, &Attributes))) {
    Text = AppendFormatted(Text, STR_PCIRB_DUMP_ATT, Attributes);
    Text = Text != NULL ? AppendFormatted(Text, STR_PCIRB_DUMP_SUPPORTS, Supports) : NULL;
  }
  VOID *Resources = NULL;
  // Without a resource list the text built so far is the result. The list belongs to the bridge
  // driver and must not be freed here.
  if (Text == NULL || EFI_ERROR(Bridge->Configuration(Bridge, &Resources)) || Resources == NULL) {
    return Text;
  }
  PoolPtr<CHAR16> Bus(PackageString(STR_PCIRB_DUMP_BUS));
  PoolPtr<CHAR16> Mem(PackageString(STR_PCIRB_DUMP_MEM));
  PoolPtr<CHAR16> Io(PackageString(STR_PCIRB_DUMP_IO));
  Text = AppendFormatted(Text, STR_PCIRB_DUMP_TITLE);
  const auto *Descriptor = (const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)Resources;
  for (UINTN Count = 0; Text != NULL && Count < kMaxDescriptors; Count++, Descriptor++) {
    // Requiring the exact length also justifies Descriptor++, which advances by the structure
    // size. The end tag has a different Desc value and stops the loop.
    if (Descriptor->Desc != ACPI_ADDRESS_SPACE_DESCRIPTOR || Descriptor->Len != kAddressSpaceBodyLength) {
      break;
    }
    const CHAR16 *Type = Descriptor->ResType == ACPI_ADDRESS_SPACE_TYPE_BUS  ? Bus.Get()
                         : Descriptor->ResType == ACPI_ADDRESS_SPACE_TYPE_MEM ? Mem.Get()
                         : Descriptor->ResType == ACPI_ADDRESS_SPACE_TYPE_IO  ? Io.Get()
                                                                              : u"";
    // An unlisted resource type, or a type name that could not be loaded, leaves the first column
    // empty but keeps the range.
    Text = AppendFormatted(Text, STR_PCIRB_DUMP_ROW, Type != NULL ? Type : u"", (UINTN)Descriptor->SpecificFlag,
                           (UINT64)Descriptor->AddrRangeMin, (UINT64)Descriptor->AddrRangeMax,
                           (UINT64)Descriptor->AddrSpaceGranularity);
  }
  return Text;
}

CHAR16 *EFIAPI HandleDbDumpPciIo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return NULL;
  }
  auto *Pci = (EFI_PCI_IO_PROTOCOL *)OpenForDump(TheHandle, gEfiPciIoProtocolGuid);
  if (Pci == NULL) {
    return NULL;
  }
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  UINT8 Config[kConfigurationBytes] = {};
  if (EFI_ERROR(Pci->GetLocation(Pci, &Segment, &Bus, &Device, &Function)) ||
      EFI_ERROR(Pci->Pci.Read(Pci, EfiPciIoWidthUint8, 0, sizeof(Config), Config))) {
    return NULL;
  }
  // Configuration space is little-endian: bytes 0x34 and 0x12 give 0x1234. Bytes 9 to 11, passed
  // below, hold the class code from programming interface up to base class.
  const UINTN Vendor = Config[0] | (Config[1] << 8);
  const UINTN DeviceId = Config[2] | (Config[3] << 8);
  CHAR16 *Text = AppendFormatted(NULL, STR_PCIIO_DUMP_MAIN, Segment, Bus, Device, Function, (UINT64)Pci->RomSize,
                                 Pci->RomImage, Vendor, DeviceId, (UINTN)Config[9], (UINTN)Config[10],
                                 (UINTN)Config[11]);
  for (UINTN Index = 0; Text != NULL && Index < sizeof(Config); Index++) {
    // A new row starts at indexes 0, 16, 32 and 48. On failure AppendText has already freed the
    // old text, so leaving the loop returns NULL.
    if (Index % kBytesPerLine == 0 && (Text = AppendText(Text, u"\r\n       ")) == NULL) {
      break;
    }
    CHAR16 *Old = Text;
    // StrJoinFormat builds a new string and leaves the old one alone, so Old is freed whether or
    // not the join worked.
    Text = StrJoinFormat(Old, u"%02x", (UINTN)Config[Index]);
    PoolFree(Old);
  }
  return Text;
}
