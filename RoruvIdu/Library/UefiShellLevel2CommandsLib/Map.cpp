// map: lists the mapping names of the devices, adds and deletes names,
// rebuilds them all, and names file systems that arrived since.
//
//   map [-d name]
//   map [[-r][-v][-c][-f][-u][-t type[,type...]][name]]
//   map name handle | map name mapping:
#include "Level2SystemInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// Lists, deletes, adds and renews the names under which devices are mapped, choosing the job from
// the flags and the number of words. A listing fills a MapDisplayOptions, which MapDisplay carries
// to MapDisplayOne for file systems and then block devices; there a device's ';'-separated name
// list is filtered, split into a shown name and its aliases, and printed. MapListMatch does the
// name matching for both listing and deletion. The mappings themselves live behind
// gEfiShellProtocol, so a rebuild or update has to run before the listing that reports it.
const SHELL_OPTION_SPEC kMapOptions[] = {{u"-d", OptionValue}, {u"-r", OptionFlag},   {u"-v", OptionFlag},
                                         {u"-c", OptionFlag},  {u"-f", OptionFlag},   {u"-u", OptionFlag},
                                         {u"-t", OptionValue}, {u"-sfo", OptionFlag}, {NULL, OptionKindEnd}};

EFI_GUID gMapSimpleFileSystemGuid = gEfiSimpleFileSystemProtocolGuid;
EFI_GUID gMapBlockIoGuid = gEfiBlockIoProtocolGuid;
EFI_GUID gMapDevicePathGuid = gEfiDevicePathProtocolGuid;

struct MapDisplayOptions {
  // Takes effect only when no type word is being listed and the output is not SFO.
  BOOLEAN Verbose;
  BOOLEAN Consistent;
  // Passes FS and BLK names, and keeps the first name of the list as the shown one even when
  // Consistent is set too.
  BOOLEAN Default;
  const CHAR16 *Type;  // a type word of "-t", or NULL
  BOOLEAN Sfo;
  const CHAR16 *Pattern;  // a name pattern, or NULL
  BOOLEAN Header;
};

// MetaiMatch ignores case, which is why lower-case patterns such as "hd*" find "HD0a1:".
BOOLEAN Matches(const CHAR16 *Name, const CHAR16 *Pattern, BOOLEAN WildCard) {
  if (WildCard) {
    return ShellCollation->MetaiMatch(ShellCollation, (CHAR16 *)Name, (CHAR16 *)Pattern);
  }
  return StrCompare(Name, Pattern) == 0;
}

BOOLEAN IsDigit(CHAR16 C) { return C >= u'0' && C <= u'9'; }

// The rest of the names, after the first and its ';'; "" for one name.
const CHAR16 *AfterFirst(const CHAR16 *List) {
  for (; *List != 0; List++) {
    if (*List == u';') {
      return List + 1;
    }
  }
  return List;
}

}  // namespace

// Stops at the first name in List that matches Target. Through Found the caller gets a pool copy
// that it must free, or NULL when the result is FALSE. A NULL or empty List gives FALSE, and so
// does a failed allocation, so callers can't tell lack of memory from no match.
BOOLEAN MapListMatch(const CHAR16 *List, const CHAR16 *Target, CHAR16 **Found, BOOLEAN WildCard, BOOLEAN Strip) {
  if (Found != NULL) {
    *Found = NULL;
  }
  for (const CHAR16 *Start = List; Start != NULL && *Start != 0;) {
    const CHAR16 *End = Start;
    while (*End != 0 && *End != u';') {
      End++;
    }
    UINTN Length = (UINTN)(End - Start);
    PoolPtr<CHAR16> Name((CHAR16 *)PoolAllocZero((Length + 1) * sizeof(CHAR16)));
    if (Name.Get() == NULL) {
      return FALSE;
    }
    MemCopy(Name.Get(), Start, Length * sizeof(CHAR16));
    UINTN Kept = Length;
    if (Strip) {
      // Dropping trailing digits and colons lets numbered names compare by kind: "BLK12:" shrinks
      // to "BLK", but "HD0a1:" only to "HD0a", because the letter stops the loop.
      while (Kept > 0 && (IsDigit(Name[Kept - 1]) || Name[Kept - 1] == u':')) {
        Kept--;
      }
    }
    // The cut is undone before the name is handed out, so Found receives "BLK12:" even when "BLK"
    // made the match.
    CHAR16 Saved = Name[Kept];
    Name[Kept] = 0;
    if (Matches(Name.Get(), Target, WildCard)) {
      if (Found != NULL) {
        Name[Kept] = Saved;
        *Found = Name.Release();
      }
      return TRUE;
    }
    Start = *End == u';' ? End + 1 : End;
  }
  return FALSE;
}

// The caller leaves a closing colon out of Length, since ':' would fail here. Refusing ';' matters
// because it separates the names of a map list.
BOOLEAN MapNameIsValid(const CHAR16 *Text, UINTN Length) {
  if (Length == 0) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR16 C = Text[Index];
    if (!((C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || IsDigit(C))) {
      return FALSE;
    }
  }
  return TRUE;
}

namespace {

// The first fitting node from the root decides, so a floppy's ACPI node wins over a hard-drive
// node further down the path.
const CHAR16 *MediaTypeOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_HARDDRIVE_DP) {
      return u"HardDisk";
    }
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_CDROM_DP) {
      return u"CD-Rom";
    }
    // The length is checked before HID is read, as a shorter ACPI node would not hold that field.
    // The upper half of HID is the product number: 0x060441D0 >> 16 gives 0x0604.
    if (DevicePathType(Node) == ACPI_DEVICE_PATH && DevicePathNodeLen(Node) >= sizeof(ACPI_HID_DEVICE_PATH) &&
        (((const ACPI_HID_DEVICE_PATH *)Node)->HID >> 16) == 0x0604) {
      return u"Floppy";
    }
  }
  return u"Unknown";
}

// Only the first messaging node counts: another kind gives FALSE even if a USB node follows, and
// so does a path without messaging nodes.
BOOLEAN IsRemovable(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH) {
      return DevicePathSubType(Node) == MSG_SCSI_DP || DevicePathSubType(Node) == MSG_USB_DP;
    }
  }
  return FALSE;
}

const CHAR16 *const kConsistentKinds[] = {u"HD*", u"CD*", u"F*", u"FP*"};

// Does the device with map list List pass the filters of Options?
BOOLEAN MapPassesFilter(const CHAR16 *List, const MapDisplayOptions &Options, const CHAR16 *TypePattern) {
  // A name pattern decides alone; flags and type are not consulted. Listed names end in ':', so a
  // pattern lacking it is given one: "fs*" becomes "fs*:", while "fs0:" is copied as it stands. If
  // that string can't be allocated, the device is filtered out.
  if (Options.Pattern != NULL) {
    UINTN Length = StrLen(Options.Pattern);
    PoolPtr<CHAR16> Pattern(Length > 0 && Options.Pattern[Length - 1] == u':'
                                ? (CHAR16 *)PoolAllocCopy(StrSize(Options.Pattern), Options.Pattern)
                                : StrJoinFormat(NULL, u"%s:", Options.Pattern));
    return Pattern.Get() != NULL && MapListMatch(List, Pattern.Get(), NULL, TRUE, FALSE);
  }
  if (Options.Consistent) {
    for (const CHAR16 *Kind : kConsistentKinds) {
      if (MapListMatch(List, Kind, NULL, TRUE, TRUE)) {
        return TRUE;
      }
    }
  }
  // Stripping leaves "FS" of "FS0:" and "BLK" of "BLK3:", so an exact comparison is enough.
  if (Options.Default &&
      (MapListMatch(List, u"FS", NULL, FALSE, TRUE) || MapListMatch(List, u"BLK", NULL, FALSE, TRUE))) {
    return TRUE;
  }
  return TypePattern != NULL && MapListMatch(List, TypePattern, NULL, TRUE, TRUE);
}

// The name a listed device is shown by, as a pool string.
CHAR16 *MapShownName(const CHAR16 *List, const MapDisplayOptions &Options) {
  // The search starts after the first name, because "F*" would also fit an "FS0:" standing there,
  // and "FP*" comes before "F*", which would take FP names too. "FS0:;HD0a1:" gives "HD0a1:"; a
  // list of one name falls back to that name.
  if (!Options.Default && Options.Consistent) {
    static const CHAR16 *const kOrder[] = {u"HD*", u"CD*", u"FP*", u"F*"};
    for (const CHAR16 *Kind : kOrder) {
      CHAR16 *Found = NULL;
      if (MapListMatch(AfterFirst(List), Kind, &Found, TRUE, FALSE)) {
        return Found;
      }
    }
  }
  const CHAR16 *End = List;
  while (*End != 0 && *End != u';') {
    End++;
  }
  UINTN Length = (UINTN)(End - List);
  CHAR16 *First = (CHAR16 *)PoolAllocZero((Length + 1) * sizeof(CHAR16));
  if (First != NULL) {
    MemCopy(First, List, Length * sizeof(CHAR16));
  }
  return First;
}

// The other names of the device, as a pool string.
CHAR16 *MapAliases(const CHAR16 *List, const CHAR16 *Shown, const MapDisplayOptions &Options) {
  if (!(Options.Consistent && !Options.Default)) {
    const CHAR16 *Rest = AfterFirst(List);
    return (CHAR16 *)PoolAllocCopy(StrSize(Rest), Rest);
  }
  // The list without the shown name and its ';'.
  UINTN Size = StrSize(List);
  // Each kept name needs its length plus one ';', so the output never exceeds the list with its
  // terminator.
  CHAR16 *Out = (CHAR16 *)PoolAllocZero(Size);
  if (Out == NULL) {
    return NULL;
  }
  UINTN Used = 0;
  BOOLEAN Dropped = FALSE;
  for (const CHAR16 *Start = List; *Start != 0;) {
    const CHAR16 *End = Start;
    while (*End != 0 && *End != u';') {
      End++;
    }
    UINTN Length = (UINTN)(End - Start);
    if (!Dropped && Length == StrLen(Shown) && StrCompareN(Start, Shown, Length) == 0) {
      Dropped = TRUE;
    } else {
      MemCopy(&Out[Used], Start, Length * sizeof(CHAR16));
      Used += Length;
      Out[Used++] = u';';
    }
    Start = *End == u';' ? End + 1 : End;
  }
  // Removes the last ';': "FS0:;HD0a1:;BLK2:" with "HD0a1:" shown has become "FS0:;BLK2:;" and
  // ends as "FS0:;BLK2:". When no name was kept, Used is 0 and must not wrap.
  if (Used > 0) {
    Used--;
  }
  Out[Used] = 0;
  return Out;
}

// Returns EFI_NOT_FOUND for a device without path or mapping, one that fails the filter, and a
// failed name allocation alike, since MapDisplay only asks whether something was printed.
EFI_STATUS MapDisplayOne(const MapDisplayOptions &Options, const CHAR16 *TypePattern, EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = HandleDevicePath(Handle);
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  // GetMapFromDevicePath moves the pointer it is given, and Path is needed from its start further
  // down.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Path;
  const CHAR16 *List = gEfiShellProtocol->GetMapFromDevicePath(&Walk);
  if (List == NULL || !MapPassesFilter(List, Options, TypePattern)) {
    return EFI_NOT_FOUND;
  }
  PoolPtr<CHAR16> Shown(MapShownName(List, Options));
  if (Shown.Get() == NULL) {
    return EFI_NOT_FOUND;
  }
  PoolPtr<CHAR16> Aliases(MapAliases(List, Shown.Get(), Options));
  PoolPtr<CHAR16> Text(DevicePathAsText(Path, TRUE, FALSE));
  if (Aliases.Get() == NULL) {
    return EFI_NOT_FOUND;
  }
  const CHAR16 *PathText = Text.Get() != NULL ? Text.Get() : u"";
  if (Options.Sfo) {
    SHELL_SFO_RECORD Record;
    ShellSfoBegin(&Record, u"Mappings");
    ShellSfoAddField(&Record, Shown.Get());
    ShellSfoAddField(&Record, PathText);
    ShellSfoAddField(&Record, Options.Consistent ? u"" : Aliases.Get());
    ShellSfoEnd(&Record);
    return EFI_SUCCESS;
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_MAP_ENTRY, gShellLevel2HiiHandle, Shown.Get(), Aliases.Get(), PathText);
  if (Options.Verbose && TypePattern == NULL) {
    PoolPtr<CHAR16> CurDir((CHAR16 *)ShellQueryCurDir(Shown.Get()));
    ShellPrintHiiAt(-1, -1, NULL, STR_MAP_ENTRY_VERBOSE, gShellLevel2HiiHandle, HandleDbIndexFromHandle(Handle),
                    MediaTypeOf(Path), IsRemovable(Path) ? u"Yes" : u"No", CurDir.Get() != NULL ? CurDir.Get() : u"");
  }
  return EFI_SUCCESS;
}

// Every handle with Protocol, in a pool buffer; NULL (Count 0) for none.
EFI_HANDLE *HandlesOf(EFI_GUID *Protocol, UINTN *Count, EFI_STATUS *Status) {
  EFI_HANDLE *Handles = NULL;
  *Count = 0;
  *Status = gBS->LocateHandleBuffer(ByProtocol, Protocol, NULL, Count, &Handles);
  // Clearing Count on error lets callers loop over it without looking at Status first.
  if (EFI_ERROR(*Status)) {
    *Count = 0;
    return NULL;
  }
  return Handles;
}

// Finding nothing prints a message but still returns SHELL_SUCCESS; bad options and lack of memory
// are the errors. Options are checked before the header, so a wrong type word prints no header.
SHELL_STATUS MapDisplay(const MapDisplayOptions &Options) {
  if (!Options.Consistent && !Options.Default && Options.Pattern == NULL && Options.Type == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *TypePattern = NULL;
  if (Options.Type != NULL) {
    static const CHAR16 *const kTypes[][2] = {{u"cd", u"cd*"}, {u"hd", u"hd*"}, {u"fp", u"fp*"}};
    for (const auto &Row : kTypes) {
      if (StrCompare(Options.Type, Row[0]) == 0) {
        TypePattern = Row[1];
      }
    }
    if (TypePattern == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"map", Options.Type);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Options.Header) {
    if (Options.Sfo) {
      ShellSfoWriteCommand(u"map");
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_MAP_HEADER, gShellLevel2HiiHandle);
    }
  }
  BOOLEAN Found = FALSE;
  UINTN Count = 0;
  EFI_STATUS Listed = EFI_SUCCESS;
  PoolPtr<EFI_HANDLE> FileSystems(HandlesOf(&gMapSimpleFileSystemGuid, &Count, &Listed));
  // Other failures, such as no handle having the protocol, leave Count at 0 and the listing goes
  // on to the block devices.
  if (Listed == EFI_OUT_OF_RESOURCES) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // The call stands left of || so that it runs for every handle; with Found first, the listing
    // would stop after one printed device.
    Found = !EFI_ERROR(MapDisplayOne(Options, TypePattern, FileSystems[Index])) || Found;
  }
  PoolPtr<EFI_HANDLE> Blocks(HandlesOf(&gMapBlockIoGuid, &Count, &Listed));
  if (Listed == EFI_OUT_OF_RESOURCES) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // Handles that also carry a file system were handled by the first loop and would otherwise be
    // listed twice.
    if (gBS->OpenProtocol(Blocks[Index], &gMapSimpleFileSystemGuid, NULL, gImageHandle, NULL,
                          EFI_OPEN_PROTOCOL_TEST_PROTOCOL) == EFI_SUCCESS) {
      continue;
    }
    Found = !EFI_ERROR(MapDisplayOne(Options, TypePattern, Blocks[Index])) || Found;
  }
  if (!Found) {
    // Over the line printed last: the header.
    INT32 Column = gST->ConOut->Mode->CursorColumn;
    INT32 Row = gST->ConOut->Mode->CursorRow > 0 ? gST->ConOut->Mode->CursorRow - 1 : 0;
    if (Options.Pattern != NULL) {
      ShellPrintHiiAt(Column, Row, NULL, STR_MAP_NF, gShellLevel2HiiHandle, u"map", Options.Pattern);
    } else {
      ShellPrintHiiAt(Column, Row, NULL, STR_MAP_NOF, gShellLevel2HiiHandle, u"map");
    }
  }
  return SHELL_SUCCESS;
}

// Removes one name per call, the first that fits: from "FS0:;HD0a1:" the pattern "*" takes only
// "FS0:".
EFI_STATUS MapDeleteName(const CHAR16 *Pattern, EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = HandleDevicePath(Handle);
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walk = Path;
  const CHAR16 *List = gEfiShellProtocol->GetMapFromDevicePath(&Walk);
  if (List == NULL) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *Found = NULL;
  if (!MapListMatch(List, Pattern, &Found, TRUE, FALSE)) {
    return EFI_NOT_FOUND;
  }
  PoolPtr<CHAR16> Name(Found);
  // A NULL device path tells SetMap to delete the name instead of assigning it.
  return gEfiShellProtocol->SetMap(NULL, Name.Get());
}

// Every handle carrying Protocol through the size-probing LocateHandle.
EFI_STATUS HandlesByLocate(EFI_GUID *Protocol, EFI_HANDLE **Handles, UINTN *Count) {
  *Handles = NULL;
  *Count = 0;
  UINTN Size = 0;
  // Without a buffer this call only asks for the size; EFI_BUFFER_TOO_SMALL is the answer that
  // means handles exist.
  EFI_STATUS Status = gBS->LocateHandle(ByProtocol, Protocol, NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  EFI_HANDLE *Buffer = (EFI_HANDLE *)PoolAllocZero(Size);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Size now holds the bytes returned: 40 with 8-byte handles makes a Count of 5. If handles were
  // added since the first call, this one can fail too. On success the caller owns the buffer.
  Status = gBS->LocateHandle(ByProtocol, Protocol, NULL, &Size, Buffer);
  if (EFI_ERROR(Status)) {
    PoolFree(Buffer);
    return Status;
  }
  *Handles = Buffer;
  *Count = Size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

// Succeeds if at least one name was removed. Errors of single deletions are not kept, so when
// nothing was removed, the status of the last handle lookup picks the message.
SHELL_STATUS MapDelete(const CHAR16 *Pattern) {
  BOOLEAN Deleted = FALSE;
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  EFI_STATUS Status = HandlesByLocate(&gMapDevicePathGuid, &Handles, &Count);
  if (!EFI_ERROR(Status)) {
    for (UINTN Index = 0; Index < Count; Index++) {
      Deleted = !EFI_ERROR(MapDeleteName(Pattern, Handles[Index])) || Deleted;
    }
    PoolFree(Handles);
    Status = HandlesByLocate(&gMapBlockIoGuid, &Handles, &Count);
    if (!EFI_ERROR(Status)) {
      for (UINTN Index = 0; Index < Count; Index++) {
        if (HandleDevicePath(Handles[Index]) == NULL) {
          Deleted = !EFI_ERROR(MapDeleteName(Pattern, Handles[Index])) || Deleted;
        }
      }
      PoolFree(Handles);
    }
  }
  if (Deleted) {
    return SHELL_SUCCESS;
  }
  if (Status == EFI_ACCESS_DENIED) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_ERR_AD, gShellLevel2HiiHandle, u"map");
    return SHELL_ACCESS_DENIED;
  }
  // A lookup that worked and one that found no handles are reported alike: no name fitted Pattern.
  if (!EFI_ERROR(Status) || Status == EFI_NOT_FOUND) {
    ShellPrintHiiAt(-1, -1, NULL, STR_MAP_NF, gShellLevel2HiiHandle, u"map", Pattern);
    return SHELL_INVALID_PARAMETER;
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_GEN_ERR_UK, gShellLevel2HiiHandle, u"map", Status);
  return SHELL_UNSUPPORTED;
}

// Names every file system that has no name yet: the next default name,
// then its consistent name.
EFI_STATUS MapUpdate() {
  UINTN Count = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  PoolPtr<EFI_HANDLE> Handles(HandlesOf(&gMapSimpleFileSystemGuid, &Count, &Status));
  // A system without file systems has nothing to update, which counts as success.
  if (Count == 0) {
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_SUCCESS;
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL *> Paths(
      (EFI_DEVICE_PATH_PROTOCOL **)PoolAllocZero(Count * sizeof(EFI_DEVICE_PATH_PROTOCOL *)));
  if (Paths.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    Paths[Index] = HandleDevicePath(Handles[Index]);
  }
  // Names are handed out in array order, so sorting makes the numbering follow the device paths
  // instead of the order of the handles.
  SortBuffer(Paths.Get(), Count);
  EFI_DEVICE_PATH_PROTOCOL **Table = NULL;
  Status = ConsistMapTableBuild(&Table);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Errors leave the loop and not the function, because Table still has to be freed. Names set
  // before the failure stay in place.
  for (UINTN Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Walk = Paths[Index];
    // Handles without a device path are passed over, and named ones keep their names. Walk is a
    // copy because the lookup moves it, while SetMap needs the path from its start.
    if (Walk == NULL || gEfiShellProtocol->GetMapFromDevicePath(&Walk) != NULL) {
      continue;
    }
    PoolPtr<CHAR16> Default(ShellMapNextDefaultName(FALSE));
    if (Default.Get() == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Status = gEfiShellProtocol->SetMap(Paths[Index], Default.Get());
    if (EFI_ERROR(Status)) {
      break;
    }
    PoolPtr<CHAR16> Consistent(ConsistMapMakeName(Paths[Index], Table));
    if (Consistent.Get() == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Status = gEfiShellProtocol->SetMap(Paths[Index], Consistent.Get());
  }
  ConsistMapTableFree(Table);
  return Status;
}

// Reads nothing from every whole medium, so drivers notice a changed one.
VOID MapRefreshMedia() {
  UINTN Count = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  PoolPtr<EFI_HANDLE> Handles(HandlesOf(&gMapBlockIoGuid, &Count, &Status));
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gMapBlockIoGuid, (VOID **)&BlockIo)) || BlockIo == NULL ||
        BlockIo->Media == NULL || BlockIo->Media->LogicalPartition) {
      continue;
    }
    // The read asks for 0 bytes at block 0, so the one-byte buffer merely supplies an address. The
    // result is dropped so that one failing device does not stop the others.
    UINT8 Nothing = 0;
    BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 0, &Nothing);
  }
}

// Target is tried as a handle number first and as an existing mapping second. It is checked before
// Name, so when both are wrong the message names Target.
SHELL_STATUS MapAdd(const CHAR16 *Name, const CHAR16 *Target, BOOLEAN Sfo) {
  EFI_HANDLE Handle = NULL;
  UINT64 Number = 0;
  // Where UINTN has 32 bits, the range test keeps the cast from cutting a large number down to a
  // different index.
  if (ShellIsNumber(Target, TRUE) && !EFI_ERROR(ShellParseUint64(Target, &Number, TRUE, FALSE)) &&
      Number <= MAX_UINTN) {
    Handle = HandleDbHandleFromIndex((UINTN)Number);
  }
  UINTN TargetLength = StrLen(Target);
  // The empty string is ruled out before the last character is read. A mapping has to be written
  // with its colon, as in "fs0:".
  if (Handle == NULL && (TargetLength == 0 || Target[TargetLength - 1] != u':' ||
                         gEfiShellProtocol->GetDevicePathFromMap(Target) == NULL)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"map", Target);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN NameLength = StrLen(Name);
  BOOLEAN HasColon = NameLength > 0 && Name[NameLength - 1] == u':';
  // Of the 5 characters in "usb1:" 4 are checked; ":" alone leaves 0 and is refused.
  if (!MapNameIsValid(Name, HasColon ? NameLength - 1 : NameLength)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"map", Name);
    return SHELL_INVALID_PARAMETER;
  }
  // The stored name ends in ':' however it was typed, which the pattern built in MapPassesFilter
  // relies on.
  PoolPtr<CHAR16> NewName(HasColon ? (CHAR16 *)PoolAllocCopy(StrSize(Name), Name) : StrJoinFormat(NULL, u"%s:", Name));
  if (NewName.Get() == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_ERR_UK, gShellLevel2HiiHandle, u"map", EFI_OUT_OF_RESOURCES);
    return SHELL_OUT_OF_RESOURCES;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (Handle != NULL) {
    if (EFI_ERROR(gBS->OpenProtocol(Handle, &gMapDevicePathGuid, (VOID **)&Path, gImageHandle, NULL,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      Path = NULL;
    }
  } else {
    Path = (EFI_DEVICE_PATH_PROTOCOL *)gEfiShellProtocol->GetDevicePathFromMap(Target);
  }
  if (Path == NULL || EFI_ERROR(gEfiShellProtocol->SetMap(Path, NewName.Get()))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_MAP_NOT_MAPPABLE, gShellLevel2HiiHandle, u"map", Target);
    return SHELL_DEVICE_ERROR;
  }
  MapDisplayOptions Show = {FALSE, FALSE, FALSE, NULL, Sfo, Name, TRUE};
  return MapDisplay(Show);
}

// "-t hd,cd": one display per type word, the header only before the first.
SHELL_STATUS MapDisplayTypes(MapDisplayOptions Options, const CHAR16 *Types) {
  // The words are cut apart in place, so this works on a copy of Types.
  PoolPtr<CHAR16> Copy((CHAR16 *)PoolAllocCopy(StrSize(Types), Types));
  if (Copy.Get() == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS First = SHELL_SUCCESS;
  CHAR16 *Word = Copy.Get();
  for (BOOLEAN More = TRUE; More;) {
    CHAR16 *End = Word;
    while (*End != 0 && *End != u',') {
      End++;
    }
    More = *End == u',';
    *End = 0;
    Options.Type = Word;
    SHELL_STATUS Shown = MapDisplay(Options);
    // A bad word does not stop the others, and the first failure is returned: "hd,xx,cd" still
    // tries cd and gives SHELL_INVALID_PARAMETER.
    if (Shown != SHELL_SUCCESS && First == SHELL_SUCCESS) {
      First = Shown;
    }
    Options.Header = FALSE;
    // After the last word this points past the terminator, but More is FALSE by then and Word is
    // not read again.
    Word = End + 1;
  }
  return First;
}

}  // namespace

// The branches are tested in order: too many words, -d, the flags that refresh or filter, then the
// plain forms. The word count includes the command itself, so 1 is a bare map, 2 a name pattern
// and 3 a new mapping. Once parsing succeeds, each branch ends at the common ShellArgsFree.
SHELL_STATUS EFIAPI MapCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"map", kMapOptions, TRUE, &Status);
  if (Package == NULL) {
    return Status;
  }
  UINTN Words = ShellArgsPositionalCount(Package);
  BOOLEAN Reset = ShellArgsHasFlag(Package, u"-r");
  BOOLEAN Verbose = ShellArgsHasFlag(Package, u"-v");
  BOOLEAN Consistent = ShellArgsHasFlag(Package, u"-c");
  BOOLEAN Default = ShellArgsHasFlag(Package, u"-f");
  BOOLEAN Update = ShellArgsHasFlag(Package, u"-u");
  BOOLEAN Types = ShellArgsHasFlag(Package, u"-t");
  BOOLEAN Sfo = ShellArgsHasFlag(Package, u"-sfo");
  const CHAR16 *First = ShellArgsPositional(Package, 1);
  if (Words > 3) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel2HiiHandle, u"map");
    Status = SHELL_INVALID_PARAMETER;
  } else if (ShellArgsHasFlag(Package, u"-d")) {
    const CHAR16 *Name = ShellArgsFlagValue(Package, u"-d");
    if (Reset || Verbose || Consistent || Default || Update || Types) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_CON, gShellLevel2HiiHandle, u"map");
      Status = SHELL_INVALID_PARAMETER;
    } else if (Name == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"map");
      Status = SHELL_INVALID_PARAMETER;
    } else {
      Status = MapDelete(Name);
    }
  } else if (Reset || Consistent || Default || Update || Types) {
    // Comes before the rebuild and update so that both work from media the drivers have just been
    // asked about.
    MapRefreshMedia();
    EFI_STATUS Done = EFI_SUCCESS;
    if (Reset) {
      Done = ShellMapRebuildAll();
    }
    // With -r and -u together the update follows the rebuild, and a failed rebuild skips it.
    if (!EFI_ERROR(Done) && Update) {
      Done = MapUpdate();
    }
    if (EFI_ERROR(Done)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_ERR_UK, gShellLevel2HiiHandle, u"map", Done);
      Status = SHELL_UNSUPPORTED;
    } else if (!Types && !Consistent && !Default) {
      // With -r or -u but no filter flag, both name families are listed, as for a bare map.
      MapDisplayOptions Show = {Verbose, TRUE, TRUE, NULL, Sfo, First, TRUE};
      Status = MapDisplay(Show);
    } else if (!Types) {
      MapDisplayOptions Show = {Verbose, Consistent, Default, NULL, Sfo, First, TRUE};
      Status = MapDisplay(Show);
    } else {
      const CHAR16 *TypeList = ShellArgsFlagValue(Package, u"-t");
      // Type stays NULL here because MapDisplayTypes sets it for each word.
      MapDisplayOptions Show = {Verbose, Consistent, Default, NULL, Sfo, First, TRUE};
      if (TypeList == NULL) {
        ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"map");
        Status = SHELL_INVALID_PARAMETER;
      } else {
        Status = MapDisplayTypes(Show, TypeList);
      }
    }
  } else if (Words == 1) {
    MapDisplayOptions Show = {Verbose, TRUE, TRUE, NULL, Sfo, NULL, TRUE};
    Status = MapDisplay(Show);
  } else if (Words == 2) {
    MapDisplayOptions Show = {FALSE, FALSE, FALSE, NULL, Sfo, First, TRUE};
    Status = MapDisplay(Show);
  } else {
    Status = MapAdd(First, ShellArgsPositional(Package, 2), Sfo);
  }
  ShellArgsFree(Package);
  return Status;
}
