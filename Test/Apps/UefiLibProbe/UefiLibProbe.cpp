// Link and end-to-end check of the device-path, HII, variable, language and
// file handle libraries inside a real image, against the platform's own
// protocols. One line per area; the status is an error when an area could
// not run at all, so a missing protocol shows in the exit code too.
#include <Guid/Guids.h>
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiLibServices.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <Uefi.h>

#include "UefiLibProbeStrings.h"

namespace {

// This image's own GUIDs: its package list and the variable it keeps.
constexpr EFI_GUID kProbePackageListGuid = {
    0x2B8E5C41, 0x7A0D, 0x4F63, {0x8C, 0x1E, 0x5D, 0x93, 0x60, 0xAF, 0x27, 0xB4}};
constexpr EFI_GUID kProbeVariableGuid = {
    0x9D4A17E2, 0x61C3, 0x4B08, {0xA5, 0x7F, 0x3E, 0x0C, 0xD2, 0x84, 0x19, 0x6A}};

// Enough names for the folder the probe script makes.
constexpr UINTN kMaxNames = 32;
constexpr UINTN kShortName = 32;

// FreePool of NULL is an error, and several results here may be NULL.
void FreeIfAny(const VOID *Buffer) {
  if (Buffer != nullptr) {
    PoolFree(const_cast<VOID *>(Buffer));
  }
}

bool ProbeHii() {
  EFI_HII_HANDLE Hii = HiiPublishPackages(&kProbePackageListGuid, gImageHandle,
                                          UefiLibProbeStrings, (const UINT8 *)nullptr);
  if (Hii == nullptr) {
    ConOutPrint(u"hii: cannot publish the string package\n");
    return false;
  }
  CHAR8 *Languages = HiiListLanguages(Hii);
  EFI_STRING Greeting = HiiFetchString(Hii, STR_PROBE_GREETING, nullptr);
  EFI_STRING Asked = HiiFetchString(Hii, STR_PROBE_FILES, "fr");
  EFI_STRING Unknown = HiiFetchString(Hii, 0x7FFF, nullptr);
  ConOutPrint(u"hii: [%a] %s / %s / %s\n", Languages != nullptr ? Languages : "none",
              Greeting != nullptr ? Greeting : u"(none)", Asked != nullptr ? Asked : u"(none)",
              Unknown != nullptr ? Unknown : u"(none)");
  FreeIfAny(Languages);
  FreeIfAny(Greeting);
  FreeIfAny(Asked);
  FreeIfAny(Unknown);
  HiiUnpublishPackages(Hii);
  return true;
}

void PrintPath(const CHAR16 *Label, const EFI_DEVICE_PATH_PROTOCOL *Path,
               BOOLEAN AllowShortcuts = FALSE) {
  CHAR16 *Text = DevicePathAsText(Path, FALSE, AllowShortcuts);
  ConOutPrint(u"%s: %s (%d bytes)\n", Label, Text != nullptr ? Text : u"(no text)",
              Path != nullptr ? DevicePathTotalSize(Path) : (UINTN)0);
  FreeIfAny(Text);
}

void PrintBytes(const CHAR16 *Label, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  ConOutPrint(u"%s:", Label);
  const UINT8 *Bytes = (const UINT8 *)Path;
  for (UINTN I = 0; Path != nullptr && I < DevicePathTotalSize(Path); I++) {
    ConOutPrint(u" %02x", (UINTN)Bytes[I]);
  }
  ConOutPrint(u"\n");
}

// The first simple file system's handle, or NULL when the run has none.
EFI_HANDLE FirstVolume() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol,
                                        const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid),
                                        nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_HANDLE First = Count > 0 ? Handles[0] : nullptr;
  gBS->FreePool(Handles);
  return First;
}

bool ProbeDevicePaths(EFI_LOADED_IMAGE_PROTOCOL *Loaded) {
  EFI_DEVICE_PATH_PROTOCOL *Own = nullptr;
  gBS->HandleProtocol(gImageHandle, const_cast<EFI_GUID *>(&gEfiLoadedImageDevicePathProtocolGuid),
                      (VOID **)&Own);
  PrintPath(u"image path", Own);
  PrintPath(u"image file", Loaded->FilePath);

  // A path of the library's own making: a file node, then a second one
  // joined behind it.
  EFI_DEVICE_PATH_PROTOCOL *Dir = BuildFileDevicePath(nullptr, u"\\EFI\\Probe");
  EFI_DEVICE_PATH_PROTOCOL *File = BuildFileDevicePath(nullptr, u"a.efi");
  EFI_DEVICE_PATH_PROTOCOL *Joined = DevicePathJoin(Dir, File);
  bool Ok = Dir != nullptr && File != nullptr && Joined != nullptr &&
            DevicePathIsValid(Joined, DevicePathTotalSize(Joined));
  PrintPath(u"built", File);
  PrintBytes(u"built bytes", File);
  PrintPath(u"joined", Joined);

  // Behind a real device: the volume's own path, then the file node.
  EFI_HANDLE Volume = FirstVolume();
  if (Volume != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *OnVolume = BuildFileDevicePath(Volume, u"\\Sub\\x.efi");
    Ok = Ok && OnVolume != nullptr;
    PrintPath(u"on volume", OnVolume);
    PrintPath(u"on volume, short", OnVolume, TRUE);
    FreeIfAny(OnVolume);
  }

  // A node claiming more bytes than the buffer holds is refused before
  // anyone walks it.
  UINT8 Broken[] = {0x04, 0x04, 0x40, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  ConOutPrint(u"malformed refused: %d\n", (UINTN)!DevicePathIsValid(Broken, sizeof(Broken)));

  // A name whose node would pass the 16-bit length gets no path at all.
  constexpr UINTN kLongName = 0x8000;
  CHAR16 *Long = (CHAR16 *)PoolAlloc((kLongName + 1) * sizeof(CHAR16));
  if (Long != nullptr) {
    for (UINTN I = 0; I < kLongName; I++) {
      Long[I] = u'x';
    }
    Long[kLongName] = 0;
    EFI_DEVICE_PATH_PROTOCOL *TooLong = BuildFileDevicePath(nullptr, Long);
    ConOutPrint(u"long name refused: %d\n", (UINTN)(TooLong == nullptr));
    FreeIfAny(TooLong);
    PoolFree(Long);
  }
  FreeIfAny(Dir);
  FreeIfAny(File);
  FreeIfAny(Joined);
  return Ok;
}

bool ProbeVariables() {
  const CHAR16 Value[] = u"probe value";
  EFI_STATUS Status = gRT->SetVariable(const_cast<CHAR16 *>(u"UefiLibProbe"),
                                       const_cast<EFI_GUID *>(&kProbeVariableGuid),
                                       EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Value),
                                       const_cast<CHAR16 *>(Value));
  VOID *Read = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(Status)) {
    Status = ReadVariableAlloc(u"UefiLibProbe", &kProbeVariableGuid, &Read, &Size);
  }
  VOID *Missing = (VOID *)1;
  UINTN MissingSize = 1;
  EFI_STATUS MissingStatus =
      ReadVariableAlloc(u"UefiLibProbeMissing", &kProbeVariableGuid, &Missing, &MissingSize);
  ConOutPrint(u"variable: %r [%s] %d; missing: %r %d %d\n", Status,
              Read != nullptr ? (const CHAR16 *)Read : u"", Size, MissingStatus,
              (UINTN)(Missing == nullptr), MissingSize);
  FreeIfAny(Read);
  // Boot-time only and gone at the end of the run; removed anyway so a
  // persistent variables file stays as it was.
  gRT->SetVariable(const_cast<CHAR16 *>(u"UefiLibProbe"), const_cast<EFI_GUID *>(&kProbeVariableGuid),
                   0, 0, nullptr);
  return !EFI_ERROR(Status);
}

void PrintPick(const CHAR8 *Text) {
  ConOutPrint(u" %a", Text != nullptr ? Text : "(none)");
  FreeIfAny(Text);
}

void ProbeLanguages() {
  static const CHAR8 kRfc[] = "en-US;fr-FR;fr-CA;de";
  ConOutPrint(u"languages:");
  PrintPick(PickBestLanguage(kRfc, FALSE, "fr-CA", (const CHAR8 *)nullptr));
  PrintPick(PickBestLanguage(kRfc, FALSE, "fr", "en-US", (const CHAR8 *)nullptr));
  PrintPick(PickBestLanguage(kRfc, FALSE, "de-AT", (const CHAR8 *)nullptr));
  PrintPick(PickBestLanguage(kRfc, FALSE, "es", "it", (const CHAR8 *)nullptr));
  PrintPick(PickBestLanguage("engfraspa", TRUE, "spa", "eng", (const CHAR8 *)nullptr));
  CHAR8 *Platform = nullptr;
  EFI_STATUS Status = ReadVariableAlloc(u"PlatformLang", &gEfiGlobalVariableGuid,
                                        (VOID **)&Platform, nullptr);
  // The variable holds its NUL; a writer that left it out still prints.
  PrintPick(EFI_ERROR(Status) ? nullptr : PickBestLanguage(kRfc, FALSE, Platform, (const CHAR8 *)nullptr));
  FreeIfAny(Platform);
  ConOutPrint(u"\n");
}

// The names in the first file system's root, without "." and "..", sorted
// without regard to case.
bool ProbeFiles(EFI_STRING Heading) {
  EFI_HANDLE Volume = FirstVolume();
  if (Volume == nullptr) {
    ConOutPrint(u"%s: no volume\n", Heading);
    return true;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  EFI_FILE_HANDLE Root = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(
      Volume, const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid), (VOID **)&Fs);
  if (!EFI_ERROR(Status)) {
    Status = Fs->OpenVolume(Fs, &Root);
  }
  if (EFI_ERROR(Status)) {
    ConOutPrint(u"%s: cannot open the volume: %r\n", Heading, Status);
    return false;
  }

  CHAR16 *Names[kMaxNames];
  UINTN Found = 0;
  EFI_FILE_INFO *Entry = nullptr;
  BOOLEAN NoFile = FALSE;
  Status = EfiFileFirstEntry(Root, &Entry);
  while (!EFI_ERROR(Status) && !NoFile) {
    bool Dots = StrCompare(Entry->FileName, u".") == 0 || StrCompare(Entry->FileName, u"..") == 0;
    if (!Dots && Found < kMaxNames) {
      // A long name prints as its start and length, so the line stays short.
      const CHAR16 *Slash = (Entry->Attribute & EFI_FILE_DIRECTORY) != 0 ? u"/" : u"";
      UINTN Length = StrLen(Entry->FileName);
      Names[Found] = Length > kShortName
                         ? StrJoinFormat(nullptr, u"%.8s...(%d)%s", Entry->FileName, Length, Slash)
                         : StrJoinFormat(nullptr, u"%s%s", Entry->FileName, Slash);
      if (Names[Found] != nullptr) {
        Found++;
      }
    }
    Status = EfiFileNextEntry(Root, Entry, &NoFile);
  }
  if (EFI_ERROR(Status) && Entry != nullptr) {
    PoolFree(Entry);
  }
  EfiFileClose(Root);

  CHAR16 *Spare = nullptr;
  QuickSortRange(Names, Found, sizeof(Names[0]), StrOrderNoCase, &Spare);
  ConOutPrint(u"%s:", Heading);
  for (UINTN I = 0; I < Found; I++) {
    ConOutPrint(u" %s", Names[I]);
    PoolFree(Names[I]);
  }
  ConOutPrint(u"%s\n", Status == EFI_NOT_FOUND ? u" (empty)" : u"");
  return !EFI_ERROR(Status) || Status == EFI_NOT_FOUND;
}

}  // namespace

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // No constructor mechanism yet: the entry does the libraries' set-up.
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  EFI_STATUS Status = DevicePathLibConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (EFI_ERROR(HiiLibLocateProtocols())) {
    ConOutPrint(u"no HII protocols\n");
    return EFI_NOT_FOUND;
  }

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = gBS->HandleProtocol(ImageHandle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid),
                               (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  bool Ok = ProbeHii();
  Ok = ProbeDevicePaths(Loaded) && Ok;
  Ok = ProbeVariables() && Ok;
  ProbeLanguages();
  Ok = ProbeFiles(const_cast<EFI_STRING>(u"files")) && Ok;
  return Ok ? EFI_SUCCESS : EFI_ABORTED;
}
