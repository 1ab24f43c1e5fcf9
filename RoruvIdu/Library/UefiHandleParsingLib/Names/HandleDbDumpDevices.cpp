// Dumps of device protocols: driver overrides, consoles, displays, block
// devices, partitions, USB interfaces and debug support.
#include "HandleDbNamesInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DebugSupport.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/Edid.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PartitionInfo.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/UsbIo.h>

namespace {

using namespace HandleDb;

// Lists that another driver walks for us (its drivers, its modes) are cut
// here, so a driver that never says "no more" cannot hang the shell.
constexpr UINTN kMaxListed = 1024;

// Shared by the two EDID dumps, which differ in protocol GUID and string ids. The protocol is
// opened before Verbose is looked at, so even the short form, the bare name, needs the protocol on
// the handle.
CHAR16 *DumpEdid(EFI_HANDLE Handle, const EFI_GUID &Protocol, BOOLEAN Verbose, EFI_STRING_ID Name,
                 EFI_STRING_ID SizeLine, EFI_STRING_ID DataLine) {
  // One structure type serves both GUIDs because the discovered and active EDID protocols have the
  // same layout, a size followed by a data pointer.
  auto *Edid = (EFI_EDID_DISCOVERED_PROTOCOL *)OpenForDump(Handle, Protocol);
  if (Edid == NULL) {
    return NULL;
  }
  if (!Verbose) {
    return PackageString(Name);
  }
  CHAR16 *Text = AppendFormatted(NULL, SizeLine, (UINTN)Edid->SizeOfEdid);
  // A size of zero or a missing block leaves just the size line. The pointer check also protects
  // that line, since AppendHexDump frees the text and returns NULL when it is given no data.
  if (Text != NULL && Edid->SizeOfEdid != 0 && Edid->Edid != NULL) {
    Text = AppendFormatted(Text, DataLine);
    if (Text != NULL) {
      // Rows are indented by 4 and offsets count from 0, so a 128-byte EDID gives eight rows, the
      // last at offset 0x70.
      Text = AppendHexDump(Text, 4, 0, Edid->SizeOfEdid, Edid->Edid);
    }
  }
  return Text;
}

// The default covers PixelFormatMax and also a number outside the enumeration, so the caller gets
// a valid string id whatever the driver reports.
EFI_STRING_ID PixelFormatName(EFI_GRAPHICS_PIXEL_FORMAT Format) {
  switch (Format) {
    case PixelRedGreenBlueReserved8BitPerColor:
      return STR_GOP_PIXEL_RGB;
    case PixelBlueGreenRedReserved8BitPerColor:
      return STR_GOP_PIXEL_BGR;
    case PixelBitMask:
      return STR_GOP_PIXEL_BITMASK;
    case PixelBltOnly:
      return STR_GOP_PIXEL_BLT_ONLY;
    default:
      return STR_GOP_PIXEL_MAX;
  }
}

}  // namespace

// Builds one line per driver that the override protocol names, with the driver's handle index and
// its file path. NULL means a non-verbose call, a missing protocol, an empty driver list or a
// failed allocation.
CHAR16 *EFIAPI HandleDbDumpBusSpecificDriverOverride(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return NULL;
  }
  auto *Override = (EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *)OpenForDump(
      TheHandle, gEfiBusSpecificDriverOverrideProtocolGuid);
  if (Override == NULL) {
    return NULL;
  }
  CHAR16 *Text = NULL;
  // GetDriver takes the previous handle in and puts the next one out. NULL asks for the first
  // driver, so this start value matters and the variable must keep its value between rounds.
  EFI_HANDLE Driver = NULL;
  for (UINTN Count = 0; Count < kMaxListed && !EFI_ERROR(Override->GetDriver(Override, &Driver)); Count++) {
    auto *Image = (EFI_LOADED_IMAGE_PROTOCOL *)OpenForDump(Driver, gEfiLoadedImageProtocolGuid);
    // A driver handle without a loaded image, or with a path that gives no text, is still listed,
    // with an empty file name.
    PoolPtr<CHAR16> File(Image != NULL ? DevicePathAsText(Image->FilePath, TRUE, TRUE) : NULL);
    // The line break goes in front of the second and later entries, so the text does not end in
    // one. The early return is needed because AppendFormatted takes NULL as the start of a new
    // text and would go on without the entries already listed.
    if (Text != NULL && (Text = AppendText(Text, u"\r\n")) == NULL) {
      return NULL;
    }
    Text = AppendFormatted(Text, STR_BSDO_DUMP_ENTRY, HandleDbIndexFromHandle(Driver),
                           File.Get() != NULL ? File.Get() : u"");
    if (Text == NULL) {
      return NULL;
    }
  }
  return Text;
}

// The version line is the same in short and verbose listings, so Verbose has no effect here.
CHAR16 *EFIAPI HandleDbDumpSupportedEfiSpecVersion(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Version = (EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL *)OpenForDump(
      TheHandle, gEfiDriverSupportedEfiVersionProtocolGuid);
  if (Version == NULL) {
    return NULL;
  }
  return AppendFormatted(NULL, STR_SEFIVER_DUMP, (UINTN)Version->FirmwareVersion);
}

CHAR16 *EFIAPI HandleDbDumpSimpleTextOut(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return NULL;
  }
  auto *Out = (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *)OpenForDump(TheHandle, gEfiSimpleTextOutProtocolGuid);
  if (Out == NULL) {
    return NULL;
  }
  // The test below repeats the asserted condition, so a console without a mode record gives NULL
  // wherever execution continues past the assertion.
  ASSERT_TEXT(Out->Mode != NULL, "Dev->Mode != ((void *) 0)");
  if (Out->Mode == NULL) {
    return NULL;
  }
  CHAR16 *Text = AppendFormatted(NULL, STR_TXT_OUT_DUMP_HEADER, (VOID *)Out, (UINTN)Out->Mode->Attribute);
  // MaxMode is a signed 32-bit field, so the counter is signed too. Zero or a negative count gives
  // the header line alone, and a claimed 5000 modes would be cut after mode 1023.
  const INT32 MaxMode = Out->Mode->MaxMode;
  for (INT32 Mode = 0; Text != NULL && Mode < MaxMode && (UINTN)Mode < kMaxListed; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    // The size stays at -1 by -1 when QueryMode refuses a mode number. Such gaps are normal, as a
    // console may lack mode 1 and still offer mode 2, so the loop goes on to the next number.
    INTN ShownColumns = -1;
    INTN ShownRows = -1;
    if (!EFI_ERROR(Out->QueryMode(Out, (UINTN)Mode, &Columns, &Rows))) {
      ShownColumns = (INTN)Columns;
      ShownRows = (INTN)Rows;
    }
    // The first argument is a single character, a star for the mode now in use and a space for the
    // others.
    Text = AppendFormatted(Text, STR_TXT_OUT_DUMP_LINE, (UINTN)(Mode == Out->Mode->Mode ? u'*' : u' '),
                           (UINTN)Mode, (UINTN)ShownColumns, (UINTN)ShownRows);
  }
  return Text;
}

// The short form returns a fixed name, but only once the protocol has been opened. The verbose
// form prints the current mode first and then asks the driver about the listed modes one by one.
CHAR16 *EFIAPI HandleDbDumpGraphicsOutput(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Gop = (EFI_GRAPHICS_OUTPUT_PROTOCOL *)OpenForDump(TheHandle, gEfiGraphicsOutputProtocolGuid);
  if (Gop == NULL) {
    return NULL;
  }
  if (!Verbose) {
    return PackageString(STR_NAME_GraphicsOutput);
  }
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Gop->Mode;
  if (Mode == NULL || Mode->Info == NULL) {
    return NULL;
  }
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Info = *Mode->Info;
  // PixelName owns the string until the function returns, so it stays valid while the main line is
  // being formatted.
  PoolPtr<CHAR16> PixelName(PackageString(PixelFormatName(Info.PixelFormat)));
  if (PixelName.Get() == NULL) {
    return NULL;
  }
  // The masks mean something only for a bit-mask format.
  const BOOLEAN Masks = Info.PixelFormat == PixelBitMask;
  CHAR16 *Text = AppendFormatted(
      NULL, STR_GOP_DUMP_MAIN, (UINTN)Mode->MaxMode, (UINTN)Mode->Mode, (UINT64)Mode->FrameBufferBase,
      (UINTN)Mode->FrameBufferSize, (UINTN)Mode->SizeOfInfo, (UINTN)Info.Version, (UINTN)Info.HorizontalResolution,
      (UINTN)Info.VerticalResolution, PixelName.Get(), (UINTN)Info.PixelsPerScanLine,
      (UINTN)(Masks ? Info.PixelInformation.RedMask : 0), (UINTN)(Masks ? Info.PixelInformation.GreenMask : 0),
      (UINTN)(Masks ? Info.PixelInformation.BlueMask : 0));
  Text = AppendFormatted(Text, STR_GOP_RES_LIST_MAIN);
  for (UINT32 Number = 0; Text != NULL && Number < Mode->MaxMode && Number < kMaxListed; Number++) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *ModeInfo = NULL;
    EFI_STATUS Status = Gop->QueryMode(Gop, Number, &Size, &ModeInfo);
    // QueryMode hands back a pool block that the caller has to free. Taking ownership before the
    // status is examined means the block is released on the failure path below as well.
    PoolPtr<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> Owned(ModeInfo);
    if (EFI_ERROR(Status) || ModeInfo == NULL || Size < sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)) {
      // A mode that cannot be read, or whose block is smaller than the structure, gets a line of
      // its own instead of ending the list, so the numbering shows no silent gap.
      Text = AppendFormatted(Text, STR_GOP_RES_LIST_FAILED, (UINTN)Number);
      continue;
    }
    Text = AppendFormatted(Text, STR_GOP_RES_LIST_ENTRY, (UINTN)Number, (UINTN)ModeInfo->HorizontalResolution,
                           (UINTN)ModeInfo->VerticalResolution);
  }
  return Text;
}

CHAR16 *EFIAPI HandleDbDumpEdidDiscovered(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  return DumpEdid(TheHandle, gEfiEdidDiscoveredProtocolGuid, Verbose, STR_NAME_EDIDDiscovered,
                  STR_EDID_DISCOVERED_SIZE, STR_EDID_DISCOVERED_DATA);
}

CHAR16 *EFIAPI HandleDbDumpEdidActive(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  return DumpEdid(TheHandle, gEfiEdidActiveProtocolGuid, Verbose, STR_NAME_EDIDActive, STR_EDID_ACTIVE_SIZE,
                  STR_EDID_ACTIVE_DATA);
}

// Gathers the wording for the media flags as separate pool strings and then formats them in one
// call. The PoolPtr objects free them on every return.
CHAR16 *EFIAPI HandleDbDumpBlockIo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return NULL;
  }
  auto *BlockIo = (EFI_BLOCK_IO_PROTOCOL *)OpenForDump(TheHandle, gEfiBlockIoProtocolGuid);
  if (BlockIo == NULL || BlockIo->Media == NULL) {
    return NULL;
  }
  // A read of nothing makes the driver look at its medium again, so the
  // media record below is current.
  UINT8 Nothing = 0;
  // The status is not looked at: a device with no medium or with a failing one is still described
  // from its media record.
  BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 0, &Nothing);
  // Media is fetched again after the read, and tested again, instead of relying on the pointer
  // used for the call.
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  if (Media == NULL) {
    return NULL;
  }
  PoolPtr<CHAR16> Removable(PackageString(Media->RemovableMedia ? STR_BLOCK_IO_REMOVABLE : STR_BLOCK_IO_FIXED));
  // NULL has two meanings here: the medium is present and needs no remark, or the string could not
  // be had. The check below tells them apart by looking at MediaPresent again.
  PoolPtr<CHAR16> Present(Media->MediaPresent ? NULL : PackageString(STR_BLOCK_IO_NOT_PRESENT));
  PoolPtr<CHAR16> Kind(PackageString(Media->LogicalPartition ? STR_BLOCK_IO_PARTITION : STR_BLOCK_IO_RAW));
  PoolPtr<CHAR16> Access(PackageString(Media->ReadOnly ? STR_BLOCK_IO_READ_ONLY : STR_BLOCK_IO_READ_WRITE));
  PoolPtr<CHAR16> Cache(PackageString(Media->WriteCaching ? STR_BLOCK_IO_CACHED : STR_BLOCK_IO_NOT_CACHED));
  if (Removable.Get() == NULL || (!Media->MediaPresent && Present.Get() == NULL) || Kind.Get() == NULL ||
      Access.Get() == NULL || Cache.Get() == NULL) {
    return NULL;
  }
  // The byte count of a medium whose figures do not multiply within 64
  // bits is shown as the largest count rather than a wrapped one.
  UINT64 Bytes = MAX_UINT64;
  // LastBlock is the highest block number, so the count is one more, and MAX_UINT64 is excluded
  // first because adding one would wrap to 0. A LastBlock of 999 with 512-byte blocks gives
  // 512000. With 2^55 blocks of 512 bytes the product would be 2^64, one past the range, so the
  // largest count stays. The zero test comes before the division, and a block size of 0 gives 0
  // bytes.
  if (Media->LastBlock != MAX_UINT64 &&
      (Media->BlockSize == 0 || Media->LastBlock + 1 <= MAX_UINT64 / Media->BlockSize)) {
    Bytes = (Media->LastBlock + 1) * Media->BlockSize;
  }
  return AppendFormatted(NULL, STR_BLOCK_IO_DUMP, Removable.Get(), Present.Get() != NULL ? Present.Get() : u"",
                         (UINTN)Media->MediaId, (UINTN)Media->BlockSize, (UINT64)Media->LastBlock, Bytes,
                         Kind.Get(), Access.Get(), Cache.Get());
}

CHAR16 *EFIAPI HandleDbDumpPartitionInfo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return NULL;
  }
  auto *Info = (EFI_PARTITION_INFO_PROTOCOL *)OpenForDump(TheHandle, gEfiPartitionInfoProtocolGuid);
  if (Info == NULL) {
    return NULL;
  }
  EFI_STRING_ID TypeLine;
  // An unlisted type ends the dump with NULL, so TypeLine is set on every path that goes on to use
  // it.
  switch (Info->Type) {
    case PARTITION_TYPE_OTHER:
      TypeLine = STR_PARTINFO_DUMP_TYPE_OTHER;
      break;
    case PARTITION_TYPE_MBR:
      TypeLine = STR_PARTINFO_DUMP_TYPE_MBR;
      break;
    case PARTITION_TYPE_GPT:
      TypeLine = STR_PARTINFO_DUMP_TYPE_GPT;
      break;
    default:
      return NULL;
  }
  PoolPtr<CHAR16> Type(PackageString(TypeLine));
  // Exactly 1 marks an EFI system partition; another value is reported as not being one.
  PoolPtr<CHAR16> System(
      PackageString(Info->System == 1 ? STR_PARTINFO_DUMP_EFI_SYS_PART : STR_PARTINFO_DUMP_NOT_EFI_SYS_PART));
  if (Type.Get() == NULL || System.Get() == NULL) {
    return NULL;
  }
  return StrJoinFormat(NULL, u"%s\r\n%s", Type.Get(), System.Get());
}

CHAR16 *EFIAPI HandleDbDumpUsbIo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return NULL;
  }
  auto *UsbIo = (EFI_USB_IO_PROTOCOL *)OpenForDump(TheHandle, gEfiUsbIoProtocolGuid);
  if (UsbIo == NULL) {
    return NULL;
  }
  EFI_USB_INTERFACE_DESCRIPTOR Interface = {};
  // The numbers come from the driver's interface descriptor, not from fields of the protocol, so a
  // failed request leaves nothing to show.
  if (EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) {
    return NULL;
  }
  return AppendFormatted(NULL, STR_USBIO_DUMP_MAIN, (UINTN)Interface.InterfaceNumber, (UINTN)Interface.InterfaceClass,
                         (UINTN)Interface.InterfaceSubClass, (UINTN)Interface.InterfaceProtocol);
}

// Named instruction sets go through a package string, while other values are printed as a number
// by the default case and leave the function there.
CHAR16 *EFIAPI HandleDbDumpDebugSupport(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return NULL;
  }
  auto *Debug = (EFI_DEBUG_SUPPORT_PROTOCOL *)OpenForDump(TheHandle, gEfiDebugSupportProtocolGuid);
  if (Debug == NULL) {
    return NULL;
  }
  EFI_STRING_ID Name;
  // The switch works on the plain number, so values without a case here, IsaX64 among them, reach
  // the default.
  switch ((UINT32)Debug->Isa) {
    case IsaIa32:
      Name = STR_DEBUGSUPPORT_IA32;
      break;
    case IsaIpf:
      Name = STR_DEBUGSUPPORT_IPF;
      break;
    case IsaEbc:
      Name = STR_DEBUGSUPPORT_EBC;
      break;
    default:
      // The instruction set is a number, so it is shown as one.
      return AppendFormatted(NULL, STR_DEBUGSUPPORT_UNKNOWN, (UINTN)(UINT32)Debug->Isa);
  }
  PoolPtr<CHAR16> IsaName(PackageString(Name));
  if (IsaName.Get() == NULL) {
    return NULL;
  }
  return AppendFormatted(NULL, STR_DEBUGSUPPORT_INFO, IsaName.Get());
}
