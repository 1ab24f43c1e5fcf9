// loadpcirom [-nc] romfile [romfile ...]
//
// A ROM file is a chain of images, each at a multiple of 512 bytes:
//
//   image + 0x00  UINT16 0xAA55            + 0x16  UINT16 EFI image offset
//         + 0x02  UINT16 init size / 512   + 0x18  UINT16 PCI data offset
//         + 0x04  UINT32 0x0EF1 (EFI)      PCI data + 0x00  "PCIR"
//         + 0x08  UINT16 EFI subsystem                + 0x10  UINT16 length / 512
//         + 0x0A  UINT16 machine                      + 0x14  UINT8 code type
//         + 0x0C  UINT16 compression                  + 0x15  UINT8 indicator
//
// Every field is read through the checked reader, within the image it
// belongs to, so a damaged file is only ever a corrupt image.
#include "Debug1FileIo.h"
#include "Debug1Internal.h"

#include <Library/BaseLib.h>
#include <Library/ByteReader.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include "DecompressProtocol.h"
#include <Protocol/SimpleFileSystem.h>

namespace {

const SHELL_OPTION_SPEC kLoadpciromOptions[] = {{u"-nc", OptionFlag}, {NULL, OptionKindEnd}};

constexpr UINT16 kRomSignature = 0xAA55;
constexpr UINT32 kEfiSignature = 0x0EF1;
constexpr UINT32 kPcirSignature = 0x52494350;  // "PCIR"
constexpr UINT8 kCodeTypeEfi = 3;
constexpr UINT8 kLastImage = 0x80;
constexpr UINT16 kSubsystemBootServiceDriver = 0x0B;
constexpr UINT16 kSubsystemRuntimeDriver = 0x0C;
constexpr UINT16 kNotCompressed = 0;
constexpr UINT16 kCompressed = 1;
constexpr UINTN kRomHeaderSize = 0x1A;
constexpr UINTN kPcirSize = 0x18;
constexpr UINTN kUnit = 512;
constexpr UINTN kMaxImageName = 280;

// What one image of the chain says about itself.
struct RomImage {
  UINT64 Length;  // bytes, never 0
  BOOLEAN Last;
  BOOLEAN Driver;  // an EFI driver this command loads
  UINT16 Compression;
  ByteReader Efi;  // the EFI image's bytes, for a driver
};

// Reads the image at the start of Image (the rest of the file). FALSE for
// an image that is not whole: the walk cannot go on past it.
BOOLEAN RomImageParse(const ByteReader &Image, RomImage &Out) {
  if (!Image.Contains(0, kRomHeaderSize) || Image.Le16(0) != kRomSignature) {
    return FALSE;
  }
  UINT16 PcirOffset = Image.Le16(0x18);
  ByteReader Pcir;
  if (PcirOffset == 0 || PcirOffset % 4 != 0 || !Image.Sub(PcirOffset, kPcirSize, Pcir) ||
      Pcir.Le32(0) != kPcirSignature) {
    return FALSE;
  }
  // An image of length 0 would hold the walk in place for ever.
  Out.Length = static_cast<UINT64>(Pcir.Le16(0x10)) * kUnit;
  if (Out.Length == 0 || !Image.Contains(0, Out.Length)) {
    return FALSE;
  }
  Out.Last = (Pcir.Le8(0x15) & kLastImage) != 0;
  UINT64 InitSize = static_cast<UINT64>(Image.Le16(0x02)) * kUnit;
  UINT16 Subsystem = Image.Le16(0x08);
  UINT16 EfiOffset = Image.Le16(0x16);
  Out.Compression = Image.Le16(0x0C);
  Out.Driver = Pcir.Le8(0x14) == kCodeTypeEfi && Image.Le32(0x04) == kEfiSignature &&
               (Subsystem == kSubsystemBootServiceDriver || Subsystem == kSubsystemRuntimeDriver) &&
               Out.Length >= InitSize && EfiOffset < InitSize &&
               (Out.Compression == kNotCompressed || Out.Compression == kCompressed);
  if (Out.Driver) {
    // Inside the image: the initialization size is at most its length.
    Image.Sub(EfiOffset, InitSize - EfiOffset, Out.Efi);
  }
  return TRUE;
}

enum class Unpacked { Done, Corrupt, Unavailable };

// The decompressed EFI image, in a new pool buffer.
Unpacked RomImageDecompress(const ByteReader &Packed, PoolPtr<UINT8> &Out, UINT32 *OutSize) {
  EFI_DECOMPRESS_PROTOCOL *Decompress = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiDecompressProtocolGuid), NULL,
                                    reinterpret_cast<VOID **>(&Decompress)))) {
    return Unpacked::Unavailable;
  }
  VOID *Source = const_cast<UINT8 *>(Packed.Data());
  UINT32 SourceSize = static_cast<UINT32>(Packed.Size());
  UINT32 DestinationSize = 0;
  UINT32 ScratchSize = 0;
  if (EFI_ERROR(Decompress->GetInfo(Decompress, Source, SourceSize, &DestinationSize, &ScratchSize)) ||
      DestinationSize == 0) {
    return Unpacked::Corrupt;
  }
  PoolPtr<UINT8> Destination(static_cast<UINT8 *>(PoolAllocZero(DestinationSize)));
  PoolPtr<UINT8> Scratch(static_cast<UINT8 *>(PoolAllocZero(ScratchSize == 0 ? 1 : ScratchSize)));
  if (Destination.Get() == NULL || Scratch.Get() == NULL) {
    return Unpacked::Unavailable;
  }
  if (EFI_ERROR(Decompress->Decompress(Decompress, Source, SourceSize, Destination.Get(), DestinationSize,
                                       Scratch.Get(), ScratchSize))) {
    return Unpacked::Corrupt;
  }
  *OutSize = DestinationSize;
  Out = static_cast<PoolPtr<UINT8> &&>(Destination);
  return Unpacked::Done;
}

// Loads and starts one driver image; TRUE when it started.
BOOLEAN RomImageStart(const CHAR16 *FileName, UINTN Index, VOID *Source, UINTN SourceSize) {
  const CHAR16 *Me = u"loadpcirom";
  CHAR16 Name[kMaxImageName + 1];
  WideBufPrint(Name, sizeof(Name), u"%s[%d]", FileName, Index);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> FilePath(BuildFileDevicePath(NULL, Name));
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = gBS->LoadImage(/* BootPolicy */ TRUE, gImageHandle, FilePath.Get(), Source, SourceSize, &Image);
  if (EFI_ERROR(Status)) {
    if (Status == EFI_SECURITY_VIOLATION && Image != NULL) {
      gBS->UnloadImage(Image);
    }
    ShellPrintHiiAt(-1, -1, NULL, STR_LOADPCIROM_LOAD_FAIL, gShellDebug1HiiHandle, Me, FileName, Index);
    return FALSE;
  }
  if (EFI_ERROR(gBS->StartImage(Image, NULL, NULL))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_LOADPCIROM_START_FAIL, gShellDebug1HiiHandle, Me, FileName, Index);
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS LoadFile(EFI_SHELL_FILE_INFO *Entry) {
  const CHAR16 *Me = u"loadpcirom";
  if (EFI_ERROR(Entry->Status) || Entry->Handle == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, Me, Entry->FullName);
    return SHELL_INVALID_PARAMETER;
  }
  if (Entry->Info != NULL && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_DIR_NOT_ALLOWED, gShellDebug1HiiHandle, Me, Entry->FileName);
    return SHELL_INVALID_PARAMETER;
  }
  UINT8 *Read = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = Debug1ReadWholeFile(Entry->Handle, MAX_UINT32, &Read, &Size);
  PoolPtr<UINT8> Rom(Read);
  if (Status == EFI_OUT_OF_RESOURCES) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, Me);
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_READ_FAIL, gShellDebug1HiiHandle, Me, Entry->FileName);
    return SHELL_INVALID_PARAMETER;
  }
  Status = LoadpciromImages(Rom.Get(), Size, Entry->FileName);
  ShellPrintHiiAt(-1, -1, NULL, STR_LOAD_PCI_ROM_RES, gShellDebug1HiiHandle, Entry->FullName, Status);
  return SHELL_SUCCESS;
}

VOID ConnectAll(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles))) {
    return;
  }
  PoolPtr<EFI_HANDLE> Owned(Handles);
  for (UINTN I = 0; I < Count && !ShellBreakRequested(); I++) {
    gBS->ConnectController(Handles[I], NULL, NULL, /* Recursive */ TRUE);
  }
}

}  // namespace

EFI_STATUS LoadpciromImages(const VOID *RomBuffer, UINTN RomSize, const CHAR16 *FileName) {
  EFI_STATUS Result = EFI_NOT_FOUND;
  ByteReader Rom(RomBuffer, RomSize);
  UINT64 Offset = 0;
  for (UINTN Index = 0; Offset < Rom.Size(); Index++) {
    RomImage Image = {};
    if (!RomImageParse(Rom.Sub(Offset, Rom.Size() - Offset), Image)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_LOADPCIROM_CORRUPT, gShellDebug1HiiHandle, u"loadpcirom", FileName, Index);
      return Result;
    }
    if (Image.Driver) {
      VOID *Source = const_cast<UINT8 *>(Image.Efi.Data());
      UINTN SourceSize = Image.Efi.Size();
      PoolPtr<UINT8> Expanded;
      BOOLEAN Ready = TRUE;
      if (Image.Compression == kCompressed) {
        UINT32 UnpackedSize = 0;
        switch (RomImageDecompress(Image.Efi, Expanded, &UnpackedSize)) {
          case Unpacked::Done:
            Source = Expanded.Get();
            SourceSize = UnpackedSize;
            break;
          case Unpacked::Corrupt:
            ShellPrintHiiAt(-1, -1, NULL, STR_LOADPCIROM_CORRUPT, gShellDebug1HiiHandle, u"loadpcirom", FileName,
                            Index);
            Ready = FALSE;
            break;
          case Unpacked::Unavailable:
            ShellPrintHiiAt(-1, -1, NULL, STR_LOADPCIROM_LOAD_FAIL, gShellDebug1HiiHandle, u"loadpcirom", FileName,
                            Index);
            Ready = FALSE;
            break;
        }
      }
      if (Ready && RomImageStart(FileName, Index, Source, SourceSize)) {
        Result = EFI_SUCCESS;
      }
    }
    if (Image.Last) {
      break;
    }
    Offset += Image.Length;
  }
  return Result;
}

SHELL_STATUS EFIAPI LoadpciromCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Debug1Parse(u"loadpcirom", kLoadpciromOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  const UINTN Count = ShellArgsPositionalCount(Package);
  if (Count <= 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"loadpcirom");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Connect = !ShellArgsHasFlag(Package, u"-nc");

  // Every pattern is searched before any file is loaded; one that cannot
  // be is the end of the collection. The files are only read, so a ROM on
  // read-only media loads too.
  PoolPtr<EFI_SHELL_FILE_INFO *> Lists(static_cast<EFI_SHELL_FILE_INFO **>(PoolAllocZero(Count * sizeof(VOID *))));
  if (Lists.Get() == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"loadpcirom");
    ShellArgsFree(Package);
    return SHELL_OUT_OF_RESOURCES;
  }
  BOOLEAN AnyFile = FALSE;
  for (UINTN I = 1; I < Count; I++) {
    const CHAR16 *Pattern = ShellArgsPositional(Package, I);
    EFI_STATUS Opened = ShellGlobOpen(Pattern, EFI_FILE_MODE_READ, &Lists[I]);
    if (Lists[I] == NULL || (EFI_ERROR(Opened) && Opened != EFI_NOT_FOUND)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"loadpcirom", Pattern);
      Status = SHELL_ACCESS_DENIED;
      break;
    }
    AnyFile = AnyFile || !IsListEmpty(&Lists[I]->Link);
  }
  if (Status == SHELL_SUCCESS && !AnyFile) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_FILE, gShellDebug1HiiHandle, u"loadpcirom");
    Status = SHELL_NOT_FOUND;
  }
  for (UINTN I = 1; Status != SHELL_ACCESS_DENIED && I < Count && !ShellBreakRequested(); I++) {
    if (Lists[I] == NULL) {
      continue;
    }
    for (LIST_LINK *L = GetFirstNode(&Lists[I]->Link); !NodeIsListHead(&Lists[I]->Link, L) && !ShellBreakRequested();
         L = GetNodeAfter(&Lists[I]->Link, L)) {
      SHELL_STATUS One = LoadFile(BASE_CR(L, EFI_SHELL_FILE_INFO, Link));
      if (One != SHELL_SUCCESS) {
        Status = One;
      }
    }
  }
  for (UINTN I = 1; I < Count; I++) {
    if (Lists[I] != NULL) {
      ShellGlobClose(&Lists[I]);
    }
  }
  if (Connect) {
    ConnectAll();
  }
  ShellArgsFree(Package);
  return Status;
}
