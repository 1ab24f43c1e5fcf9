// Dumps of the firmware management and adapter information protocols,
// whose drivers hand back blocks that are read only after their sizes
// have been checked.
#include "HandleDbNamesInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/FirmwareManagement.h>

namespace {

using namespace HandleDb;

// How much of a descriptor each descriptor version defines.
constexpr UINTN kDescriptorV1Size = OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion);
// A version's size is the offset of the first field that the next version added. Version 2
// therefore takes in LowestSupportedImageVersion and stops before LastAttemptVersion.
constexpr UINTN kDescriptorV2Size = OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LastAttemptVersion);
// This size also serves for versions above 3, whose later fields, starting with Dependencies, are
// neither copied nor shown.
constexpr UINTN kDescriptorV3Size = OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Dependencies);

// Pairs one attribute bit with the text appended when that bit is set.
struct AttributeName {
  UINT64 Bit;
  const CHAR16 *Name;
};
// The leading space in each name is the separator, so AttributesText can append names without
// tracking which comes first. The order here is the order in the output.
constexpr AttributeName kAttributeNames[] = {
    {IMAGE_ATTRIBUTE_IMAGE_UPDATABLE, u" IMAGE_ATTRIBUTE_IMAGE_UPDATABLE"},
    {IMAGE_ATTRIBUTE_RESET_REQUIRED, u" IMAGE_ATTRIBUTE_RESET_REQUIRED"},
    {IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED, u" IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED"},
    {IMAGE_ATTRIBUTE_IN_USE, u" IMAGE_ATTRIBUTE_IN_USE"},
    {IMAGE_ATTRIBUTE_UEFI_IMAGE, u" IMAGE_ATTRIBUTE_UEFI_IMAGE"},
};

// "None", or "(" and the names of the set bits, then " )".
CHAR16 *AttributesText(UINT64 Setting) {
  // Only a value of zero reads as none. If the set bits are all missing from the table, the result
  // is "( )".
  if (Setting == 0) {
    return PackageString(STR_FMP_ATTR_NONE);
  }
  CHAR16 *Text = StrJoinFormat(NULL, u"(");
  for (const AttributeName &Attribute : kAttributeNames) {
    // Once an append has failed Text is NULL, and the test keeps AppendText from starting a new
    // text that would lack the opening bracket.
    if (Text != NULL && (Setting & Attribute.Bit) != 0) {
      Text = AppendText(Text, Attribute.Name);
    }
  }
  return Text != NULL ? AppendText(Text, u" )") : NULL;
}

// Takes ownership of Text and returns the longer text, or NULL with the old one freed. Version
// picks the format string and the matching argument list; the two must be changed together because
// the arguments are variadic.
CHAR16 *AppendDescriptor(CHAR16 *Text, UINTN Index, UINT32 Version, const EFI_FIRMWARE_IMAGE_DESCRIPTOR &Image) {
  PoolPtr<CHAR16> Attributes(AttributesText(Image.AttributesSetting));
  if (Attributes.Get() == NULL) {
    // No append has taken over Text at this point, so it has to be freed here. The returns further
    // down leave that to AppendFormatted.
    PoolFree(Text);
    return NULL;
  }
  const CHAR16 *IdName = Image.ImageIdName != NULL ? Image.ImageIdName : u"";
  const CHAR16 *VersionName = Image.VersionName != NULL ? Image.VersionName : u"";
  if (Version == 1) {
    return AppendFormatted(Text, STR_FMP_IMAGE_DESCRIPTOR_INFO_V1, Index, (UINTN)Image.ImageIndex,
                           &Image.ImageTypeId, Image.ImageId, IdName, (UINTN)Image.Version, VersionName,
                           (UINTN)Image.Size, Image.AttributesSupported, Attributes.Get(), Image.Compatibilities);
  }
  if (Version == 2) {
    return AppendFormatted(Text, STR_FMP_IMAGE_DESCRIPTOR_INFO_V2, Index, (UINTN)Image.ImageIndex,
                           &Image.ImageTypeId, Image.ImageId, IdName, (UINTN)Image.Version, VersionName,
                           (UINTN)Image.Size, Image.AttributesSupported, Attributes.Get(), Image.Compatibilities,
                           (UINTN)Image.LowestSupportedImageVersion);
  }
  // Reached for version 3 and above, as the caller has already turned version 0 away.
  return AppendFormatted(Text, STR_FMP_IMAGE_DESCRIPTOR_INFO_V3, Index, (UINTN)Image.ImageIndex, &Image.ImageTypeId,
                         Image.ImageId, IdName, (UINTN)Image.Version, VersionName, (UINTN)Image.Size,
                         Image.AttributesSupported, Attributes.Get(), Image.Compatibilities,
                         (UINTN)Image.LowestSupportedImageVersion, (UINTN)Image.LastAttemptVersion,
                         (UINTN)Image.LastAttemptStatus, Image.HardwareInstance);
}

// One information block of an adapter, or NULL when the type is not one
// this dump knows.
CHAR16 *AppendInformation(CHAR16 *Text, EFI_ADAPTER_INFORMATION_PROTOCOL &Adapter, const EFI_GUID &Type) {
  VOID *Block = NULL;
  UINTN Size = 0;
  // The driver allocates the block and the caller frees it. The const_cast is there because the
  // protocol declares the type parameter without const.
  EFI_STATUS Status = Adapter.GetInformation(&Adapter, const_cast<EFI_GUID *>(&Type), &Block, &Size);
  PoolPtr<UINT8> Owned((UINT8 *)Block);
  if (EFI_ERROR(Status)) {
    return AppendFormatted(Text, STR_GET_INFO_FAILED, Status);
  }
  // The type is matched twice, first to learn how large the block must be and then, after the size
  // check, to read it. A new type needs an entry in both chains, since one missing from the second
  // would be read as the IPv6 block at the end.
  UINTN Needed;
  if (CompareGuid(&Type, &gEfiAdapterInfoMediaStateGuid)) {
    Needed = sizeof(EFI_ADAPTER_INFO_MEDIA_STATE);
  } else if (CompareGuid(&Type, &gEfiAdapterInfoNetworkBootGuid)) {
    Needed = sizeof(EFI_ADAPTER_INFO_NETWORK_BOOT);
  } else if (CompareGuid(&Type, &gEfiAdapterInfoSanMacAddressGuid)) {
    Needed = sizeof(EFI_ADAPTER_INFO_SAN_MAC_ADDRESS);
  } else if (CompareGuid(&Type, &gEfiAdapterInfoUndiIpv6SupportGuid)) {
    Needed = sizeof(EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT);
  } else {
    // A type named only by HandleDbGuidName gets here too, because its Known flag is TRUE although
    // its layout is not handled. It yields a line with the GUID, and the text goes on.
    return AppendFormatted(Text, STR_UNKNOWN_INFO_TYPE, &Type);
  }
  if (Block == NULL || Size < Needed) {
    return AppendFormatted(Text, STR_INFO_TOO_SHORT, Size);
  }
  if (CompareGuid(&Type, &gEfiAdapterInfoMediaStateGuid)) {
    const auto *State = (const EFI_ADAPTER_INFO_MEDIA_STATE *)Block;
    return AppendFormatted(Text, STR_MEDIA_STATE, State->MediaState, State->MediaState);
  }
  if (CompareGuid(&Type, &gEfiAdapterInfoNetworkBootGuid)) {
    const auto *Boot = (const EFI_ADAPTER_INFO_NETWORK_BOOT *)Block;
    return AppendFormatted(Text, STR_NETWORK_BOOT_INFO, (UINTN)Boot->iScsiIpv4BootCapablity,
                           (UINTN)Boot->iScsiIpv6BootCapablity, (UINTN)Boot->FCoeBootCapablity,
                           (UINTN)Boot->OffloadCapability, (UINTN)Boot->iScsiMpioCapability,
                           (UINTN)Boot->iScsiIpv4Boot, (UINTN)Boot->iScsiIpv6Boot, (UINTN)Boot->FCoeBoot);
  }
  if (CompareGuid(&Type, &gEfiAdapterInfoSanMacAddressGuid)) {
    // The address field is larger than an Ethernet address; the first six bytes are the ones
    // shown.
    const UINT8 *Mac = ((const EFI_ADAPTER_INFO_SAN_MAC_ADDRESS *)Block)->SanMacAddress.Addr;
    return AppendFormatted(Text, STR_SAN_MAC_ADDRESS_INFO, (UINTN)Mac[0], (UINTN)Mac[1], (UINTN)Mac[2],
                           (UINTN)Mac[3], (UINTN)Mac[4], (UINTN)Mac[5]);
  }
  const auto *Ipv6 = (const EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT *)Block;
  return AppendFormatted(Text, STR_UNDI_IPV6_INFO, (UINTN)Ipv6->Ipv6Support);
}

// The name shown for an information type, as a new pool string.
CHAR16 *InformationTypeName(const EFI_GUID &Type, BOOLEAN &Known) {
  struct TypeName {
    const EFI_GUID *Guid;
    const CHAR16 *Name;
  };
  static const TypeName kTypes[] = {
      {&gEfiAdapterInfoMediaStateGuid, u"gEfiAdapterInfoMediaStateGuid"},
      {&gEfiAdapterInfoNetworkBootGuid, u"gEfiAdapterInfoNetworkBootGuid"},
      {&gEfiAdapterInfoSanMacAddressGuid, u"gEfiAdapterInfoSanMacAddressGuid"},
      {&gEfiAdapterInfoUndiIpv6SupportGuid, u"gEfiAdapterInfoUndiIpv6SupportGuid"},
  };
  Known = TRUE;
  for (const TypeName &Entry : kTypes) {
    if (CompareGuid(Entry.Guid, &Type)) {
      // The table holds constant strings, so the name is copied to the pool and the caller can
      // free the result whichever branch produced it.
      return StrJoinFormat(NULL, u"%s", Entry.Name);
    }
  }
  CHAR16 *Registered = HandleDbGuidName(&Type, NULL);
  if (Registered != NULL) {
    return Registered;
  }
  Known = FALSE;
  return PackageString(STR_UNKNOWN_INFO_TYPE_NAME);
}

}  // namespace

CHAR16 *EFIAPI HandleDbDumpFirmwareManagement(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Fmp = (EFI_FIRMWARE_MANAGEMENT_PROTOCOL *)OpenForDump(TheHandle, gEfiFirmwareManagementProtocolGuid);
  if (Fmp == NULL) {
    return NULL;
  }
  if (!Verbose) {
    return PackageString(STR_NAME_FirmwareManagement);
  }
  // GetImageInfo is called twice. A size of 0 with no buffer makes the first call report the space
  // it needs through InfoSize, and the second call fills a buffer of that size.
  UINTN InfoSize = 0;
  UINT32 DescriptorVersion = 0;
  UINT8 DescriptorCount = 0;
  UINTN DescriptorSize = 0;
  UINT32 PackageVersion = 0;
  CHAR16 *PackageName = NULL;
  EFI_STATUS Status = Fmp->GetImageInfo(Fmp, &InfoSize, NULL, &DescriptorVersion, &DescriptorCount,
                                        &DescriptorSize, &PackageVersion, &PackageName);
  PoolPtr<CHAR16> ProbeName(PackageName);
  // The probe is expected to fail with EFI_BUFFER_TOO_SMALL. Any other status, success included,
  // means there is no descriptor list to fetch.
  if (Status != EFI_BUFFER_TOO_SMALL || InfoSize == 0) {
    return NULL;
  }
  PoolPtr<UINT8> Info((UINT8 *)PoolAllocZero(InfoSize));
  if (Info.Get() == NULL) {
    return NULL;
  }
  // The probe's answer decides the buffer; the second answer may only say
  // the same or less.
  const UINTN BufferSize = InfoSize;
  // Cleared because ProbeName already owns the first string. If the second call left the pointer
  // untouched, Name would own the same block and it would be freed twice.
  PackageName = NULL;
  Status = Fmp->GetImageInfo(Fmp, &InfoSize, (EFI_FIRMWARE_IMAGE_DESCRIPTOR *)Info.Get(), &DescriptorVersion,
                             &DescriptorCount, &DescriptorSize, &PackageVersion, &PackageName);
  PoolPtr<CHAR16> Name(PackageName);
  if (EFI_ERROR(Status)) {
    return NULL;
  }
  CHAR16 *Text = AppendFormatted(NULL, STR_FMP_IMAGEINFO_INFO, InfoSize, (UINTN)DescriptorVersion,
                                 (UINTN)DescriptorCount, DescriptorSize, (UINTN)PackageVersion,
                                 Name.Get() != NULL ? Name.Get() : u"");
  if (Text == NULL) {
    return NULL;
  }
  // Every descriptor must lie inside the buffer and hold the fields of its
  // version; the stride comes from the driver and may be larger.
  const UINTN Defined = DescriptorVersion == 1   ? kDescriptorV1Size
                        : DescriptorVersion == 2 ? kDescriptorV2Size
                                                 : kDescriptorV3Size;
  // The driver may change InfoSize in the second call, so the smaller of its answer and the
  // allocated size limits what is read.
  const UINTN Filled = InfoSize < BufferSize ? InfoSize : BufferSize;
  // The last descriptor needs only its defined bytes, not a full stride, hence the plus one. With
  // 100 defined bytes, a stride of 120 and 340 bytes filled, 240 / 120 + 1 allows three
  // descriptors, the last ending exactly at 340; with 339 bytes filled only two fit. The order
  // matters: the stride test rules out division by zero, and Defined > Filled rules out a wrapped
  // subtraction.
  if (DescriptorVersion == 0 || DescriptorSize < Defined ||
      (DescriptorCount != 0 && (Defined > Filled || DescriptorCount > (Filled - Defined) / DescriptorSize + 1))) {
    return AppendFormatted(Text, STR_FMP_BAD_DESCRIPTORS);
  }
  BOOLEAN Shared = FALSE;
  for (UINTN Index = 0; Index < DescriptorCount && Text != NULL; Index++) {
    // Copied out, so a stride that breaks the natural alignment is harmless.
    EFI_FIRMWARE_IMAGE_DESCRIPTOR Image = {};
    // Only the bytes defined for the version are copied, so the later fields of Image stay zero.
    MemCopy(&Image, Info.Get() + Index * DescriptorSize, Defined);
    Text = AppendDescriptor(Text, Index, DescriptorVersion, Image);
    // Compares this image id with those of the earlier descriptors, which covers each pair once,
    // and stops searching after the first match. The id is copied out because its address may not
    // be aligned.
    for (UINTN Other = 0; Other < Index && !Shared; Other++) {
      UINT64 OtherId;
      MemCopy(&OtherId, Info.Get() + Other * DescriptorSize + OFFSET_OF(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId),
              sizeof(OtherId));
      Shared = OtherId == Image.ImageId;
    }
  }
  // The warning is added once, after the last descriptor, however many ids coincide.
  if (Text != NULL && Shared) {
    Text = AppendFormatted(Text, STR_FMP_IMAGEID_NON_UNIQUE);
  }
  return Text;
}

CHAR16 *EFIAPI HandleDbDumpAdapterInfo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Adapter = (EFI_ADAPTER_INFORMATION_PROTOCOL *)OpenForDump(TheHandle, gEfiAdapterInformationProtocolGuid);
  if (Adapter == NULL) {
    return NULL;
  }
  if (!Verbose) {
    return PackageString(STR_NAME_AdapterInfo);
  }
  EFI_GUID *Types = NULL;
  UINTN Count = 0;
  EFI_STATUS Status = Adapter->GetSupportedTypes(Adapter, &Types, &Count);
  // The type list is a pool block handed over by the driver, owned here so that it outlives the
  // loop that reads it.
  PoolPtr<EFI_GUID> OwnedTypes(Types);
  if (EFI_ERROR(Status)) {
    // A failed query still gives a text, holding the status, so the listing shows the reason.
    return AppendFormatted(NULL, STR_GET_SUPP_TYPES_FAILED, Status);
  }
  CHAR16 *Text = AppendFormatted(NULL, STR_SUPP_TYPE_HEADER);
  for (UINTN Index = 0; Types != NULL && Index < Count && Text != NULL; Index++) {
    // Types are numbered from 1 in the output while the array index starts at 0.
    Text = AppendFormatted(Text, STR_GUID_NUMBER, Index + 1, &Types[Index]);
    BOOLEAN Known = FALSE;
    PoolPtr<CHAR16> Name(InformationTypeName(Types[Index], Known));
    if (Text == NULL || Name.Get() == NULL) {
      PoolFree(Text);
      return NULL;
    }
    Text = AppendFormatted(Text, STR_GUID_STRING, Name.Get());
    if (Text != NULL && Known) {
      Text = AppendInformation(Text, *Adapter, Types[Index]);
    }
  }
  return Text;
}
