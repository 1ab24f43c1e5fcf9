// loadpcirom [-nc] romfile [romfile ...]
#include "Debug1FileIo.h"
#include "Debug1Internal.h"
#include "PciRomWalk.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Decompress.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

const SHELL_OPTION_SPEC kLoadpciromOptions[] = {{u"-nc", OptionFlag}, {NULL, OptionKindEnd}};

// The limit counts characters before the terminator, so the name buffer in RomImageStart holds 281
// CHAR16, or 562 bytes.
constexpr UINTN kMaxImageName = 280;

// Keeps bad data apart from missing means. Corrupt says the compressed bytes were refused, while
// Unavailable says the protocol or the memory was lacking. LoadImageOf picks its message from
// this.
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
  // GetInfo reads the sizes from the compressed header, so it has to come before the allocations.
  // A declared output size of zero is treated as corrupt, since there would be no image to load.
  if (EFI_ERROR(Decompress->GetInfo(Decompress, Source, SourceSize, &DestinationSize, &ScratchSize)) ||
      DestinationSize == 0) {
    return Unpacked::Corrupt;
  }
  PoolPtr<UINT8> Destination(static_cast<UINT8 *>(PoolAllocZero(DestinationSize)));
  // A scratch size of zero still allocates one byte, so a NULL pointer here can only mean that the
  // allocation failed.
  PoolPtr<UINT8> Scratch(static_cast<UINT8 *>(PoolAllocZero(ScratchSize == 0 ? 1 : ScratchSize)));
  if (Destination.Get() == NULL || Scratch.Get() == NULL) {
    return Unpacked::Unavailable;
  }
  if (EFI_ERROR(Decompress->Decompress(Decompress, Source, SourceSize, Destination.Get(), DestinationSize,
                                       Scratch.Get(), ScratchSize))) {
    return Unpacked::Corrupt;
  }
  *OutSize = DestinationSize;
  // The cast makes this a move, handing the buffer to the caller. On the earlier returns Out is
  // left untouched and Destination still owns whatever was allocated.
  Out = static_cast<PoolPtr<UINT8> &&>(Destination);
  return Unpacked::Done;
}

// Loads and starts one driver image; TRUE when it started.
BOOLEAN RomImageStart(const CHAR16 *FileName, UINTN Index, VOID *Source, UINTN SourceSize) {
  const CHAR16 *Me = u"loadpcirom";
  CHAR16 Name[kMaxImageName + 1];
  // The buffer size is given in bytes, not characters. The index tells images of one ROM apart:
  // image 2 of a.rom becomes a.rom[2].
  WideBufPrint(Name, sizeof(Name), u"%s[%d]", FileName, Index);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> FilePath(BuildFileDevicePath(NULL, Name));
  EFI_HANDLE Image = NULL;
  // The image comes from the memory at Source; the device path only gives it an identity. Firmware
  // ignores BootPolicy when a source buffer is supplied.
  EFI_STATUS Status = gBS->LoadImage(/* BootPolicy */ TRUE, gImageHandle, FilePath.Get(), Source, SourceSize, &Image);
  if (EFI_ERROR(Status)) {
    // On a security violation LoadImage can still hand back a valid handle for an image that may
    // not be started. It has to be unloaded here or it would stay in memory.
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

// Checks one matched file, reads it whole and passes it to LoadpciromImages. A failure is returned
// to the command handler, which records it and goes on to the next file.
SHELL_STATUS LoadFile(EFI_SHELL_FILE_INFO *Entry) {
  const CHAR16 *Me = u"loadpcirom";
  if (EFI_ERROR(Entry->Status) || Entry->Handle == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, Me, Entry->FullName);
    return SHELL_INVALID_PARAMETER;
  }
  // Info may be missing, in which case the directory test is skipped and the read decides.
  if (Entry->Info != NULL && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_DIR_NOT_ALLOWED, gShellDebug1HiiHandle, Me, Entry->FileName);
    return SHELL_INVALID_PARAMETER;
  }
  UINT8 *Read = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = Debug1ReadWholeFile(Entry->Handle, MAX_UINT32, &Read, &Size);
  // Ownership is taken before Status is examined, so the early returns below need no release of
  // their own.
  PoolPtr<UINT8> Rom(Read);
  if (Status == EFI_OUT_OF_RESOURCES) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, Me);
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_READ_FAIL, gShellDebug1HiiHandle, Me, Entry->FileName);
    return SHELL_INVALID_PARAMETER;
  }
  // The outcome of the images is reported to the user but does not become the return value. A file
  // that was read but started no driver still counts as SHELL_SUCCESS.
  Status = LoadpciromImages(Rom.Get(), Size, Entry->FileName);
  ShellPrintHiiAt(-1, -1, NULL, STR_LOAD_PCI_ROM_RES, gShellDebug1HiiHandle, Entry->FullName, Status);
  return SHELL_SUCCESS;
}

// Offers the handles present now to the loaded drivers. Individual failures are ignored because
// many handles are not controllers, and the recursive flag reaches children created along the way.
VOID ConnectAll(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles))) {
    return;
  }
  // LocateHandleBuffer allocates the array and leaves the caller to free it.
  PoolPtr<EFI_HANDLE> Owned(Handles);
  for (UINTN I = 0; I < Count && !ShellBreakRequested(); I++) {
    gBS->ConnectController(Handles[I], NULL, NULL, /* Recursive */ TRUE);
  }
}

}  // namespace

namespace {

// Carries state through the untyped Context pointer of the ROM walk. Result starts as
// EFI_NOT_FOUND and changes to EFI_SUCCESS once a driver starts; nothing sets it back.
struct LoadWalk {
  const CHAR16 *FileName;
  EFI_STATUS Result;
};

// Handles one image found by PciRomWalk. It returns TRUE on each path, so a skipped, corrupt or
// failing image does not ask for the walk to end.
BOOLEAN LoadImageOf(const PCI_ROM_IMAGE &Image, UINTN Index, VOID *Context) {
  LoadWalk &Walk = *static_cast<LoadWalk *>(Context);
  if (!Image.Driver) {
    return TRUE;
  }
  VOID *Source = const_cast<UINT8 *>(Image.Efi.Data());
  UINTN SourceSize = Image.Efi.Size();
  // Declared outside the compression branch because Source may point into it. It must live until
  // RomImageStart returns.
  PoolPtr<UINT8> Expanded;
  if (Image.Compression == PCI_ROM_COMPRESSED) {
    UINT32 ExpandedSize = 0;
    switch (RomImageDecompress(Image.Efi, Expanded, &ExpandedSize)) {
      case Unpacked::Done:
        Source = Expanded.Get();
        SourceSize = ExpandedSize;
        break;
      case Unpacked::Corrupt:
        ShellPrintHiiAt(-1, -1, NULL, STR_LOADPCIROM_CORRUPT, gShellDebug1HiiHandle, u"loadpcirom", Walk.FileName,
                        Index);
        return TRUE;
      case Unpacked::Unavailable:
        ShellPrintHiiAt(-1, -1, NULL, STR_LOADPCIROM_LOAD_FAIL, gShellDebug1HiiHandle, u"loadpcirom", Walk.FileName,
                        Index);
        return TRUE;
    }
  }
  if (RomImageStart(Walk.FileName, Index, Source, SourceSize)) {
    Walk.Result = EFI_SUCCESS;
  }
  return TRUE;
}

}  // namespace

EFI_STATUS LoadpciromImages(const VOID *RomBuffer, UINTN RomSize, const CHAR16 *FileName) {
  LoadWalk Walk = {FileName, EFI_NOT_FOUND};
  UINTN Corrupt = 0;
  // A failed walk adds a message but keeps Walk.Result. If image 0 started and the walk then
  // failed, the caller still gets EFI_SUCCESS.
  if (!PciRomWalk(RomBuffer, RomSize, LoadImageOf, &Walk, &Corrupt)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_LOADPCIROM_CORRUPT, gShellDebug1HiiHandle, u"loadpcirom", FileName, Corrupt);
  }
  return Walk.Result;
}

SHELL_STATUS EFIAPI LoadpciromCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  Debug1Args Args(Debug1Parse(u"loadpcirom", kLoadpciromOptions, FALSE, &Status));
  SHELL_ARG_PACKAGE *Package = Args.Get();
  if (Package == NULL) {
    return Status;
  }
  const UINTN Count = ShellArgsPositionalCount(Package);
  // Position 0 is the command name, so a count of 1 means no file was given.
  if (Count <= 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"loadpcirom");
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Connect = !ShellArgsHasFlag(Package, u"-nc");

  // Every pattern is searched before any file is loaded; one that cannot
  // be is the end of the collection. The files are only read, so a ROM on
  // read-only media loads too.
  PoolPtr<EFI_SHELL_FILE_INFO *> Lists(static_cast<EFI_SHELL_FILE_INFO **>(PoolAllocZero(Count * sizeof(VOID *))));
  if (Lists.Get() == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"loadpcirom");
    return SHELL_OUT_OF_RESOURCES;
  }
  BOOLEAN AnyFile = FALSE;
  for (UINTN I = 1; I < Count; I++) {
    const CHAR16 *Pattern = ShellArgsPositional(Package, I);
    EFI_STATUS Opened = ShellGlobOpen(Pattern, EFI_FILE_MODE_READ, &Lists[I]);
    // A pattern without matches is tolerated as long as a list came back. Other errors, or no list
    // at all, stop the search.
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
  // SHELL_ACCESS_DENIED marks a failed search and blocks all loading. LoadFile does not return
  // that value, so a bad file cannot end this loop.
  for (UINTN I = 1; Status != SHELL_ACCESS_DENIED && I < Count && !ShellBreakRequested(); I++) {
    if (Lists[I] == NULL) {
      continue;
    }
    for (LIST_LINK *L = GetFirstNode(&Lists[I]->Link); !NodeIsListHead(&Lists[I]->Link, L) && !ShellBreakRequested();
         L = GetNodeAfter(&Lists[I]->Link, L)) {
      SHELL_STATUS One = LoadFile(BASE_CR(L, EFI_SHELL_FILE_INFO, Link));
      if (One != SHELL_SUCCESS) {
        // The last failure wins and a later success does not clear it: results of success, invalid
        // parameter, success give invalid parameter.
        Status = One;
      }
    }
  }
  for (UINTN I = 1; I < Count; I++) {
    // The array was zeroed, so slots the search did not reach are NULL and are skipped.
    if (Lists[I] != NULL) {
      ShellGlobClose(&Lists[I]);
    }
  }
  // Connecting waits until all files are handled, so the new drivers are offered the handles
  // together. Its outcome does not affect Status.
  if (Connect) {
    ConnectAll();
  }
  return Status;
}
