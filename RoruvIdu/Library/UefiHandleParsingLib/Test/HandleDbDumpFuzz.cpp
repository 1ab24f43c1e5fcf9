// The protocol dumps over instances that another driver installed and
// answers for: the first byte picks the dump, the second its verbosity, and
// the rest is what the driver's structures hold and what its members
// answer, call by call. The driver may answer anything, but as a driver in
// memory does: every block it hands out is as long as it says, every list
// that carries no length is ended, and every pointer points at something.
// Each block is on the heap at its exact size, so a dump that reads past
// one is a sanitizer fault. The handles go again after each input.
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DebugSupport.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/Edid.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PartitionInfo.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/UsbIo.h>

#include <LibraryPlatform.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

// The driver's side of the input, read front to back; past its end every
// read is zero, which ends every list the driver gives out.
class Answers {
 public:
  Answers(const uint8_t *Data, size_t Size) : Data(Data), Size(Size) {}

  template <typename T>
  T Take() {
    T Value{};
    size_t Count = Left() < sizeof(T) ? Left() : sizeof(T);
    std::memcpy(&Value, Data + Offset, Count);
    Offset += Count;
    return Value;
  }
  UINT8 Byte() { return Take<UINT8>(); }
  size_t UpTo(size_t Max) { return Take<UINT16>() % (Max + 1); }
  // Count bytes of the input, zeros once it runs out.
  std::vector<UINT8> Bytes(size_t Count) {
    std::vector<UINT8> Out(Count, 0);
    size_t Copied = Left() < Count ? Left() : Count;
    if (Copied != 0) {
      std::memcpy(Out.data(), Data + Offset, Copied);
    }
    Offset += Copied;
    return Out;
  }
  // Mostly success, else one of the errors drivers give.
  EFI_STATUS Status() {
    static constexpr EFI_STATUS kErrors[] = {EFI_BUFFER_TOO_SMALL, EFI_NOT_FOUND, EFI_DEVICE_ERROR,
                                             EFI_UNSUPPORTED};
    UINT8 Pick = Byte();
    return Pick < 0xC0 ? EFI_SUCCESS : kErrors[Pick % 4];
  }

 private:
  size_t Left() const { return Size - Offset; }
  const uint8_t *Data;
  size_t Size;
  size_t Offset = 0;
};

Answers *gAnswers;

// The dumps cut the lists a driver walks for them at their own bound, which
// their unit tests show; a few dozen entries reach every line here and keep
// each input fast, since every entry's text is appended to all before it.
constexpr UINT32 kListed = 48;

// Blocks that live until the input is done: structures the dumps read
// through pointers, at their exact sizes.
std::deque<std::unique_ptr<UINT8[]>> gBlocks;

UINT8 *Keep(const std::vector<UINT8> &Bytes) {
  gBlocks.push_back(std::make_unique<UINT8[]>(Bytes.size() == 0 ? 1 : Bytes.size()));
  if (!Bytes.empty()) {
    std::memcpy(gBlocks.back().get(), Bytes.data(), Bytes.size());
  }
  return gBlocks.back().get();
}

// A structure whose every byte comes from the input.
template <typename T>
T *Make() {
  std::vector<UINT8> Bytes = gAnswers->Bytes(sizeof(T));
  return reinterpret_cast<T *>(Keep(Bytes));
}

// A protocol structure of zeros, whose members and fields the maker sets.
template <typename T>
T *Zeroed() {
  return reinterpret_cast<T *>(Keep(std::vector<UINT8>(sizeof(T), 0)));
}

// A pool block the driver hands out and the dump frees.
VOID *PoolFrom(size_t Size) {
  std::vector<UINT8> Bytes = gAnswers->Bytes(Size);
  VOID *Block = PoolAlloc(Size);
  if (Block != nullptr && Size != 0) {
    std::memcpy(Block, Bytes.data(), Size);
  }
  return Block;
}

// A pool string of the driver's own, terminated.
CHAR16 *PoolText() {
  size_t Length = gAnswers->UpTo(40);
  std::vector<UINT8> Bytes = gAnswers->Bytes(Length * sizeof(CHAR16));
  auto *Text = static_cast<CHAR16 *>(PoolAllocZero((Length + 1) * sizeof(CHAR16)));
  if (Text != nullptr && Length != 0) {
    std::memcpy(Text, Bytes.data(), Bytes.size());
  }
  return Text;
}

// A path the driver installs is whole; one that is not becomes the empty
// path.
EFI_DEVICE_PATH_PROTOCOL *MakePath() {
  std::vector<UINT8> Bytes = gAnswers->Bytes(gAnswers->UpTo(160));
  size_t Length = 0;
  if (DevicePathIsValid(Bytes.data(), Bytes.size())) {
    // Only the bytes up to the end node belong to the path.
    while (!IsDevicePathEnd(Bytes.data() + Length)) {
      Length += DevicePathNodeLen(Bytes.data() + Length);
    }
    Bytes.resize(Length + END_DEVICE_PATH_LENGTH);
  } else {
    Bytes = {0x7F, 0xFF, 0x04, 0x00};
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Keep(Bytes));
}

struct Installed {
  EFI_HANDLE Handle;
  const EFI_GUID *Guid;
  VOID *Interface;
};
std::vector<Installed> gInstalled;

EFI_HANDLE Install(const EFI_GUID &Guid, VOID *Interface, EFI_HANDLE Handle = nullptr) {
  if (gBS->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&Guid), EFI_NATIVE_INTERFACE, Interface) !=
      EFI_SUCCESS) {
    std::abort();
  }
  gInstalled.push_back({Handle, &Guid, Interface});
  return Handle;
}

void UninstallAll() {
  for (auto Each = gInstalled.rbegin(); Each != gInstalled.rend(); ++Each) {
    gBS->UninstallProtocolInterface(Each->Handle, const_cast<EFI_GUID *>(Each->Guid), Each->Interface);
  }
  gInstalled.clear();
}

// ---------------------------------------------------------------------------
// Loaded images, and the volume an image came from
// ---------------------------------------------------------------------------
EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN, VOID **Buffer, UINTN *BufferSize,
                              UINT32 *AuthenticationStatus) {
  // A volume looks the file up by its whole name, which may sit at any
  // address inside a device path. Byte reads, so the sanitizer checks each.
  UINT8 Name[sizeof(EFI_GUID)];
  for (size_t Index = 0; Index < sizeof(Name); Index++) {
    Name[Index] = reinterpret_cast<const volatile UINT8 *>(NameGuid)[Index];
  }
  if (SectionType != EFI_SECTION_USER_INTERFACE || Buffer == nullptr || *Buffer != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = gAnswers->Status();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  size_t Size = gAnswers->UpTo(96);
  *Buffer = PoolFrom(Size);
  *BufferSize = Size;
  *AuthenticationStatus = 0;
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_MEMORY_TYPE MemoryType() {
  // Images are loaded as one of the defined types.
  UINT8 Pick = gAnswers->Byte() % 15;
  return (EFI_MEMORY_TYPE)(Pick == 14 ? 15 : Pick);
}

EFI_HANDLE MakeImage(EFI_HANDLE Handle = nullptr) {
  auto *Image = Zeroed<EFI_LOADED_IMAGE_PROTOCOL>();
  Image->Revision = gAnswers->Take<UINT32>();
  Image->SystemTable = gST;
  Image->FilePath = MakePath();
  std::vector<UINT8> Options = gAnswers->Bytes(gAnswers->UpTo(16));
  Image->LoadOptionsSize = (UINT32)Options.size();
  Image->LoadOptions = Keep(Options);
  // The image's own bytes, where its debug entry is looked for.
  std::vector<UINT8> ImageBytes = gAnswers->Bytes(gAnswers->UpTo(1024));
  Image->ImageBase = Keep(ImageBytes);
  Image->ImageSize = ImageBytes.size();
  Image->ImageCodeType = MemoryType();
  Image->ImageDataType = MemoryType();
  if ((gAnswers->Byte() & 1) != 0) {
    auto *Volume = Zeroed<EFI_FIRMWARE_VOLUME2_PROTOCOL>();
    Volume->ReadSection = ReadSection;
    Image->DeviceHandle = Install(gEfiFirmwareVolume2ProtocolGuid, Volume);
  }
  return Install(gEfiLoadedImageProtocolGuid, Image, Handle);
}

// ---------------------------------------------------------------------------
// Driver overrides
// ---------------------------------------------------------------------------
std::vector<EFI_HANDLE> gDrivers;
UINT32 gDriverCalls;

EFI_STATUS EFIAPI GetDriver(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *, EFI_HANDLE *Driver) {
  UINT8 Pick = gAnswers->Byte();
  if (Pick == 0 || gDrivers.empty() || ++gDriverCalls > kListed) {
    return EFI_NOT_FOUND;
  }
  *Driver = gDrivers[Pick % gDrivers.size()];
  return EFI_SUCCESS;
}

EFI_HANDLE MakeOverride() {
  gDrivers.clear();
  gDriverCalls = 0;
  for (size_t Count = gAnswers->Byte() % 3; Count != 0; Count--) {
    gDrivers.push_back(MakeImage());
  }
  // A driver handle that is not an image.
  static UINT32 NotAnImage;
  gDrivers.push_back(Install(gEfiDriverSupportedEfiVersionProtocolGuid, &NotAnImage));
  auto *Override = Zeroed<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL>();
  Override->GetDriver = GetDriver;
  return Install(gEfiBusSpecificDriverOverrideProtocolGuid, Override);
}

// ---------------------------------------------------------------------------
// Consoles and displays
// ---------------------------------------------------------------------------
EFI_STATUS EFIAPI TextQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN *Columns, UINTN *Rows) {
  EFI_STATUS Status = gAnswers->Status();
  *Columns = gAnswers->Take<UINTN>();
  *Rows = gAnswers->Take<UINTN>();
  return Status;
}

EFI_HANDLE MakeTextOut() {
  auto *Out = Zeroed<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>();
  Out->QueryMode = TextQueryMode;
  Out->Mode = Zeroed<EFI_SIMPLE_TEXT_OUTPUT_MODE>();
  Out->Mode->MaxMode = gAnswers->Take<INT32>();
  Out->Mode->Mode = gAnswers->Take<INT32>();
  Out->Mode->Attribute = gAnswers->Take<INT32>();
  // Most consoles have a few modes.
  if ((gAnswers->Byte() & 3) != 0) {
    Out->Mode->MaxMode = Out->Mode->MaxMode % 8;
  }
  if (Out->Mode->MaxMode > (INT32)kListed) {
    Out->Mode->MaxMode = kListed;
  }
  return Install(gEfiSimpleTextOutProtocolGuid, Out);
}

EFI_STATUS EFIAPI GopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32, UINTN *SizeOfInfo,
                               EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  EFI_STATUS Status = gAnswers->Status();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  size_t Size = gAnswers->UpTo(2 * sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(PoolFrom(Size));
  *SizeOfInfo = Size;
  return EFI_SUCCESS;
}

EFI_HANDLE MakeGraphics() {
  auto *Gop = Zeroed<EFI_GRAPHICS_OUTPUT_PROTOCOL>();
  Gop->QueryMode = GopQueryMode;
  Gop->Mode = Zeroed<EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE>();
  Gop->Mode->MaxMode = gAnswers->Take<UINT32>();
  Gop->Mode->Mode = gAnswers->Take<UINT32>();
  Gop->Mode->SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  Gop->Mode->FrameBufferBase = gAnswers->Take<UINT64>();
  Gop->Mode->FrameBufferSize = gAnswers->Take<UINTN>();
  Gop->Mode->Info = (gAnswers->Byte() & 7) != 0 ? Make<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION>() : nullptr;
  if ((gAnswers->Byte() & 3) != 0) {
    Gop->Mode->MaxMode %= 8;
  }
  if (Gop->Mode->MaxMode > kListed) {
    Gop->Mode->MaxMode = kListed;
  }
  if ((gAnswers->Byte() & 7) == 0) {
    Gop->Mode = nullptr;
  }
  return Install(gEfiGraphicsOutputProtocolGuid, Gop);
}

EFI_HANDLE MakeEdid(const EFI_GUID &Guid) {
  auto *Edid = Zeroed<EFI_EDID_DISCOVERED_PROTOCOL>();
  std::vector<UINT8> Bytes = gAnswers->Bytes(gAnswers->UpTo(300));
  Edid->SizeOfEdid = (UINT32)Bytes.size();
  Edid->Edid = Bytes.empty() && (gAnswers->Byte() & 1) != 0 ? nullptr : Keep(Bytes);
  return Install(Guid, Edid);
}

// ---------------------------------------------------------------------------
// Block devices and partitions
// ---------------------------------------------------------------------------
EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32, EFI_LBA, UINTN, VOID *) {
  // A read may find the medium changed.
  UINT8 Change = gAnswers->Byte();
  if (Change == 0xFF) {
    This->Media = nullptr;
  } else if (Change >= 0xF0) {
    This->Media = Make<EFI_BLOCK_IO_MEDIA>();
  }
  return gAnswers->Status();
}

EFI_HANDLE MakeBlockIo() {
  auto *BlockIo = Zeroed<EFI_BLOCK_IO_PROTOCOL>();
  BlockIo->Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
  BlockIo->Media = Make<EFI_BLOCK_IO_MEDIA>();
  BlockIo->ReadBlocks = ReadBlocks;
  return Install(gEfiBlockIoProtocolGuid, BlockIo);
}

EFI_HANDLE MakePartitionInfo() {
  auto *Info = Zeroed<EFI_PARTITION_INFO_PROTOCOL>();
  Info->Revision = gAnswers->Take<UINT32>();
  Info->Type = gAnswers->Take<UINT32>();
  Info->System = gAnswers->Byte();
  if ((gAnswers->Byte() & 3) != 0) {
    Info->Type %= 4;
  }
  return Install(gEfiPartitionInfoProtocolGuid, Info);
}

// ---------------------------------------------------------------------------
// PCI
// ---------------------------------------------------------------------------
EFI_STATUS EFIAPI BridgeAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINT64 *Supports, UINT64 *Attributes) {
  EFI_STATUS Status = gAnswers->Status();
  *Supports = gAnswers->Take<UINT64>();
  *Attributes = gAnswers->Take<UINT64>();
  return Status;
}

EFI_STATUS EFIAPI BridgeConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID **Resources) {
  EFI_STATUS Status = gAnswers->Status();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Whole descriptors, whatever they say, then the end tag.
  size_t Count = gAnswers->UpTo(6);
  std::vector<UINT8> List = gAnswers->Bytes(Count * sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR));
  for (size_t Index = 0; Index < Count; Index++) {
    if ((List[Index * sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)] & 0x80) != 0) {
      // Most describe themselves as what they are.
      EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Header = {ACPI_ADDRESS_SPACE_DESCRIPTOR,
                                                  sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) - 3};
      std::memcpy(List.data() + Index * sizeof(Header), &Header, 3);
    }
  }
  List.push_back(ACPI_END_TAG_DESCRIPTOR);
  List.push_back(0);
  *Resources = (gAnswers->Byte() & 7) == 0 ? nullptr : Keep(List);
  return EFI_SUCCESS;
}

EFI_HANDLE MakeRootBridge() {
  auto *Bridge = Zeroed<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>();
  // Only shown, never followed.
  Bridge->ParentHandle = (EFI_HANDLE)gAnswers->Take<UINTN>();
  Bridge->SegmentNumber = gAnswers->Take<UINT32>();
  Bridge->GetAttributes = BridgeAttributes;
  Bridge->Configuration = BridgeConfiguration;
  return Install(gEfiPciRootBridgeIoProtocolGuid, Bridge);
}

EFI_STATUS EFIAPI PciLocation(EFI_PCI_IO_PROTOCOL *, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function) {
  EFI_STATUS Status = gAnswers->Status();
  *Segment = gAnswers->Take<UINTN>();
  *Bus = gAnswers->Byte();
  *Device = gAnswers->Byte();
  *Function = gAnswers->Byte();
  return Status;
}

EFI_STATUS EFIAPI PciConfigRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                                VOID *Buffer) {
  if (Width != EfiPciIoWidthUint8 || Offset > 256 || Count > 256 - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = gAnswers->Status();
  std::vector<UINT8> Bytes = gAnswers->Bytes(Count);
  if (Count != 0) {
    std::memcpy(Buffer, Bytes.data(), Count);
  }
  return Status;
}

EFI_HANDLE MakePciIo() {
  auto *Pci = Zeroed<EFI_PCI_IO_PROTOCOL>();
  Pci->RomSize = gAnswers->Take<UINT64>();
  Pci->RomImage = Keep(gAnswers->Bytes(8));
  Pci->GetLocation = PciLocation;
  Pci->Pci.Read = PciConfigRead;
  return Install(gEfiPciIoProtocolGuid, Pci);
}

// ---------------------------------------------------------------------------
// USB, debug support, EFI version
// ---------------------------------------------------------------------------
EFI_STATUS EFIAPI UsbInterface(EFI_USB_IO_PROTOCOL *, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  EFI_STATUS Status = gAnswers->Status();
  std::vector<UINT8> Bytes = gAnswers->Bytes(sizeof(*Descriptor));
  std::memcpy(Descriptor, Bytes.data(), sizeof(*Descriptor));
  return Status;
}

EFI_HANDLE MakeUsbIo() {
  auto *UsbIo = Zeroed<EFI_USB_IO_PROTOCOL>();
  UsbIo->UsbGetInterfaceDescriptor = UsbInterface;
  return Install(gEfiUsbIoProtocolGuid, UsbIo);
}

// ---------------------------------------------------------------------------
// Firmware management
// ---------------------------------------------------------------------------
UINTN gImageInfoCalls;

EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINTN *ImageInfoSize,
                               EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo, UINT32 *DescriptorVersion,
                               UINT8 *DescriptorCount, UINTN *DescriptorSize, UINT32 *PackageVersion,
                               CHAR16 **PackageVersionName) {
  const UINTN Given = ImageInfo != nullptr ? *ImageInfoSize : 0;
  EFI_STATUS Status = gAnswers->Status();
  if (gImageInfoCalls++ == 0 && Status == EFI_SUCCESS) {
    Status = EFI_BUFFER_TOO_SMALL;
  }
  *ImageInfoSize = gAnswers->UpTo(2048);
  *DescriptorVersion = gAnswers->Byte() % 5;
  *DescriptorCount = gAnswers->Byte();
  *DescriptorSize = gAnswers->UpTo(256);
  *PackageVersion = gAnswers->Take<UINT32>();
  *PackageVersionName = (gAnswers->Byte() & 1) != 0 ? PoolText() : nullptr;
  if (Status != EFI_SUCCESS || Given == 0) {
    return Status;
  }
  // The descriptors fill the caller's buffer; their names are strings of
  // the driver's.
  std::vector<UINT8> Bytes = gAnswers->Bytes(Given);
  std::memcpy(ImageInfo, Bytes.data(), Given);
  static const CHAR16 kIdName[] = u"Fuzz image";
  static const CHAR16 kVersionName[] = u"1.0";
  constexpr size_t kNamesEnd = OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, VersionName) + sizeof(CHAR16 *);
  if (*DescriptorSize >= kNamesEnd) {
    for (size_t Offset = 0; Offset + kNamesEnd <= Given; Offset += *DescriptorSize) {
      const CHAR16 *IdName = (gAnswers->Byte() & 1) != 0 ? kIdName : nullptr;
      const CHAR16 *VersionName = (gAnswers->Byte() & 1) != 0 ? kVersionName : nullptr;
      UINT8 *Descriptor = reinterpret_cast<UINT8 *>(ImageInfo) + Offset;
      std::memcpy(Descriptor + OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageIdName), &IdName, sizeof(IdName));
      std::memcpy(Descriptor + OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, VersionName), &VersionName,
                  sizeof(VersionName));
    }
  }
  return EFI_SUCCESS;
}

EFI_HANDLE MakeFirmwareManagement() {
  gImageInfoCalls = 0;
  auto *Fmp = Zeroed<EFI_FIRMWARE_MANAGEMENT_PROTOCOL>();
  Fmp->GetImageInfo = GetImageInfo;
  return Install(gEfiFirmwareManagementProtocolGuid, Fmp);
}

// ---------------------------------------------------------------------------
// Adapter information
// ---------------------------------------------------------------------------
EFI_GUID InformationType() {
  static const EFI_GUID *const kKnown[] = {&gEfiAdapterInfoMediaStateGuid, &gEfiAdapterInfoNetworkBootGuid,
                                           &gEfiAdapterInfoSanMacAddressGuid, &gEfiAdapterInfoUndiIpv6SupportGuid,
                                           &gEfiLoadedImageProtocolGuid};
  UINT8 Pick = gAnswers->Byte();
  if (Pick < 0xF0) {
    return *kKnown[Pick % 5];
  }
  return gAnswers->Take<EFI_GUID>();
}

EFI_STATUS EFIAPI GetSupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL *, EFI_GUID **Types, UINTN *Count) {
  EFI_STATUS Status = gAnswers->Status();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Count = gAnswers->UpTo(6);
  auto *List = static_cast<EFI_GUID *>(PoolAlloc(*Count * sizeof(EFI_GUID) + 1));
  for (UINTN Index = 0; List != nullptr && Index < *Count; Index++) {
    List[Index] = InformationType();
  }
  *Types = List;
  return List != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI GetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *, EFI_GUID *, VOID **Block, UINTN *Size) {
  EFI_STATUS Status = gAnswers->Status();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Size = gAnswers->UpTo(40);
  *Block = (gAnswers->Byte() & 7) == 0 ? nullptr : PoolFrom(*Size);
  return EFI_SUCCESS;
}

EFI_HANDLE MakeAdapterInfo() {
  auto *Adapter = Zeroed<EFI_ADAPTER_INFORMATION_PROTOCOL>();
  Adapter->GetSupportedTypes = GetSupportedTypes;
  Adapter->GetInformation = GetInformation;
  return Install(gEfiAdapterInformationProtocolGuid, Adapter);
}

// ---------------------------------------------------------------------------
// The dumps
// ---------------------------------------------------------------------------
struct Dump {
  const EFI_GUID *Guid;
  EFI_HANDLE (*Make)();
};

const Dump kDumps[] = {
    {&gEfiLoadedImageProtocolGuid, [] { return MakeImage(); }},
    {&gEfiDevicePathProtocolGuid, [] { return Install(gEfiDevicePathProtocolGuid, MakePath()); }},
    {&gEfiLoadedImageDevicePathProtocolGuid,
     [] { return Install(gEfiLoadedImageDevicePathProtocolGuid, MakePath()); }},
    {&gEfiBusSpecificDriverOverrideProtocolGuid, MakeOverride},
    {&gEfiDriverSupportedEfiVersionProtocolGuid,
     [] {
       auto *Version = Zeroed<EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL>();
       Version->Length = sizeof(*Version);
       Version->FirmwareVersion = gAnswers->Take<UINT32>();
       return Install(gEfiDriverSupportedEfiVersionProtocolGuid, Version);
     }},
    {&gEfiSimpleTextOutProtocolGuid, MakeTextOut},
    {&gEfiGraphicsOutputProtocolGuid, MakeGraphics},
    {&gEfiEdidDiscoveredProtocolGuid, [] { return MakeEdid(gEfiEdidDiscoveredProtocolGuid); }},
    {&gEfiEdidActiveProtocolGuid, [] { return MakeEdid(gEfiEdidActiveProtocolGuid); }},
    {&gEfiBlockIoProtocolGuid, MakeBlockIo},
    {&gEfiPciRootBridgeIoProtocolGuid, MakeRootBridge},
    {&gEfiPciIoProtocolGuid, MakePciIo},
    {&gEfiUsbIoProtocolGuid, MakeUsbIo},
    {&gEfiDebugSupportProtocolGuid,
     [] {
       auto *Debug = Zeroed<EFI_DEBUG_SUPPORT_PROTOCOL>();
       Debug->Isa = (EFI_INSTRUCTION_SET_ARCHITECTURE)gAnswers->Take<UINT32>();
       return Install(gEfiDebugSupportProtocolGuid, Debug);
     }},
    {&gEfiFirmwareManagementProtocolGuid, MakeFirmwareManagement},
    {&gEfiAdapterInformationProtocolGuid, MakeAdapterInfo},
    {&gEfiPartitionInfoProtocolGuid, MakePartitionInfo},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformWithDevicePathsOnce();
  if (Size < 2) {
    return 0;
  }
  const Dump &Chosen = kDumps[Data[0] % (sizeof(kDumps) / sizeof(kDumps[0]))];
  const BOOLEAN Verbose = (Data[1] & 1) != 0 ? TRUE : FALSE;
  Answers Driver(Data + 2, Size - 2);
  gAnswers = &Driver;

  EFI_HANDLE Handle = Chosen.Make();
  CHAR16 *Text = HandleDbProtocolDump(Handle, Chosen.Guid, Verbose);
  if (Text != nullptr) {
    // Whatever the driver said, the text is a string.
    (void)StrLen(Text);
    PoolFree(Text);
  }

  HandleDbIndexListFree();
  UninstallAll();
  gDrivers.clear();
  gBlocks.clear();
  gAnswers = nullptr;
  return 0;
}
