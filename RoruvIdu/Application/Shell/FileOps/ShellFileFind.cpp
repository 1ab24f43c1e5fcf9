// Directory listings, the wild-card search and opened file lists.
#include "ShellFileOpsInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

namespace {

// Room for an entry whose name has the longest FAT length; a longer one
// grows the buffer, up to a size no file system has reason to need.
constexpr UINTN kEntryBufferSize = SIZE_OF_EFI_FILE_INFO + 261 * sizeof(CHAR16);
// A record that asks for more than this is not retried, and the listing fails with
// EFI_BUFFER_TOO_SMALL.
constexpr UINTN kEntryBufferLimit = 0x10000;
// ".." walked this many times without reaching the root means a file
// system that loops.
constexpr UINTN kMaxDirectoryDepth = 1024;

BOOLEAN IsDotName(const CHAR16 *Name) {
  return StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0;
}

// An entry record as read: its fixed part, a Size inside what was read,
// and a name that ends inside the record.
BOOLEAN EntryIsWhole(const EFI_FILE_INFO *Info, UINTN ReadSize) {
  // ReadSize is tested first because Info->Size may be read only once the fixed part is known to
  // be there. Size must leave room for at least the name's terminator.
  if (ReadSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || Info->Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) ||
      Info->Size > ReadSize) {
    return FALSE;
  }
  // An odd last byte is rounded away, so the scan never reads half a character past Size.
  UINTN Chars = ((UINTN)Info->Size - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
  for (UINTN Index = 0; Index < Chars; Index++) {
    if (Info->FileName[Index] == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// The path of Dir on its volume ("\", "\a\b\"), with the map name its
// registration carries in front; NULL when memory runs out.
CHAR16 *DirectoryBasePath(EFI_FILE_PROTOCOL *Dir) {
  // The path grows from the leaf to the root, each name going in front: for \a\b it is "", then
  // "\b", then "\a\b". The root's empty name ends the walk.
  PoolPtr<CHAR16> Path(FileOpsCopy(u""));
  EFI_FILE_PROTOCOL *Level = NULL;
  // Opening "." gives the walk a handle of its own to close, so the caller's Dir stays open.
  if (Path.Get() != NULL && !EFI_ERROR(Dir->Open(Dir, &Level, (CHAR16 *)u".", EFI_FILE_MODE_READ, 0))) {
    for (UINTN Depth = 0; Path.Get() != NULL && Depth < kMaxDirectoryDepth; Depth++) {
      PoolPtr<EFI_FILE_INFO> Info(EfiFileGetInfo(Level));
      if (Info.Get() == NULL || Info->FileName[0] == 0) {
        break;
      }
      // The new string is joined before Reset frees the old one, which is one of its parts. If
      // memory runs out, Path becomes null and ends the loop.
      Path.Reset(StrJoinFormat(NULL, u"\\%s%s", Info->FileName, Path.Get()));
      EFI_FILE_PROTOCOL *Parent = NULL;
      if (EFI_ERROR(Level->Open(Level, &Parent, (CHAR16 *)u"..", EFI_FILE_MODE_READ, 0))) {
        break;
      }
      // The child may be closed only now, since the parent was opened through it. At each exit
      // from the loop just one handle, Level, is left to close.
      EfiFileClose(Level);
      Level = Parent;
    }
    EfiFileClose(Level);
  }
  if (Path.Get() == NULL) {
    return NULL;
  }
  // Entries go after the directory's own name.
  if (*Path.Get() == 0 || EfiFileIsDirectory(Dir) == EFI_SUCCESS) {
    // The root arrives here as "" and becomes "\"; the directory \a\b becomes "\a\b\". A file's
    // path gets no separator.
    Path.Reset(StrJoinFormat(NULL, u"%s\\", Path.Get()));
  }
  const CHAR16 *Registered = ShellOpenFileListPath(Dir);
  // Without a registration the path goes back with no map name, and PatternSearch puts one in
  // front.
  if (Path.Get() == NULL || Registered == NULL) {
    return Path.Release();
  }
  // Only the text before the first ';' is taken, or all of it when there is none.
  UINTN MapLength = 0;
  while (Registered[MapLength] != 0 && Registered[MapLength] != u';') {
    MapLength++;
  }
  PoolPtr<CHAR16> MapName(FileOpsCopyN(Registered, MapLength));
  return MapName.Get() != NULL ? StrJoinFormat(NULL, u"%s%s", MapName.Get(), Path.Get()) : NULL;
}

// Appends one entry per record to Head. On failure the entries read so far stay in the list, and
// the caller frees them.
EFI_STATUS ReadListing(EFI_FILE_PROTOCOL *Dir, const CHAR16 *Base, EFI_SHELL_FILE_INFO *Head) {
  EFI_STATUS Status = Dir->SetPosition(Dir, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN BufferSize = kEntryBufferSize;
  PoolPtr<EFI_FILE_INFO> Buffer((EFI_FILE_INFO *)PoolAlloc(BufferSize));
  if (Buffer.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (;;) {
    // Read takes the buffer's size in and gives the record's size back, so it must be set again
    // before each call.
    UINTN ReadSize = BufferSize;
    Status = Dir->Read(Dir, &ReadSize, Buffer.Get());
    // Asking for a strictly larger size is a condition of the retry, so a driver that repeats the
    // same size ends the loop with an error instead of spinning.
    if (Status == EFI_BUFFER_TOO_SMALL && ReadSize > BufferSize && ReadSize <= kEntryBufferLimit) {
      // The small one goes first, so the larger one has its room.
      Buffer.Reset();
      BufferSize = ReadSize;
      Buffer.Reset((EFI_FILE_INFO *)PoolAlloc(BufferSize));
      if (Buffer.Get() == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      continue;
    }
    // A read of 0 bytes marks the end of the directory, and Status is then still a success.
    if (EFI_ERROR(Status) || ReadSize == 0) {
      break;
    }
    if (!EntryIsWhole(Buffer.Get(), ReadSize)) {
      Status = EFI_VOLUME_CORRUPTED;
      break;
    }
    EFI_SHELL_FILE_INFO *Entry = ShellFileInfoCreate(Base, Buffer->FileName, NULL, Buffer.Get());
    if (Entry == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    LinkAtListBack(&Head->Link, &Entry->Link);
  }
  return Status;
}

// Makes the list head on the first match. On failure nothing has been linked and Entry still
// belongs to the caller, which must free it.
EFI_STATUS AppendToResult(EFI_SHELL_FILE_INFO **Result, EFI_SHELL_FILE_INFO *Entry) {
  if (*Result == NULL) {
    *Result = FileOpsListNew();
    if (*Result == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  LinkAtListBack(&(*Result)->Link, &Entry->Link);
  return EFI_SUCCESS;
}

// Counts whatever the list holds, so matches that were there before the search also make it
// non-empty.
BOOLEAN ResultIsEmpty(const EFI_SHELL_FILE_INFO *Result) { return Result == NULL || IsListEmpty(&Result->Link); }

BOOLEAN EntryIsDirectory(const EFI_SHELL_FILE_INFO *Entry) {
  return Entry->Info != NULL && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

// Declared ahead because SearchBelow and PatternSearch call each other, one level of the tree per
// round.
EFI_STATUS PatternSearch(const CHAR16 *Pattern, EFI_FILE_PROTOCOL *Dir, EFI_SHELL_FILE_INFO **Result,
                         const EFI_SHELL_FILE_INFO *Parent, const CHAR16 *MapName);

// Element matched Entry and more pattern follows: descend into it.
EFI_STATUS SearchBelow(EFI_SHELL_FILE_INFO *Entry, const CHAR16 *Rest, EFI_SHELL_FILE_INFO **Result,
                       const CHAR16 *MapName) {
  // "." and ".." lead back up the tree; a regular file holds nothing.
  if (IsDotName(Entry->FileName) || !EntryIsDirectory(Entry)) {
    return EFI_SUCCESS;
  }
  SHELL_FILE_HANDLE Handle = NULL;
  Entry->Status = EfiShellOpenFileByName(Entry->FullName, &Handle, EFI_FILE_MODE_READ);
  if (EFI_ERROR(Entry->Status)) {
    return EFI_SUCCESS;  // a directory that cannot be opened hides nothing else
  }
  Entry->Handle = Handle;
  EFI_STATUS Status = PatternSearch(Rest, (EFI_FILE_PROTOCOL *)Handle, Result, Entry, MapName);
  // The handle is closed on the next line, so the entry must not still carry it when its listing
  // is freed.
  Entry->Handle = NULL;
  EfiShellCloseFile(Handle);
  // Nothing below this one still lets its siblings match.
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

// Handles one pattern element per call. For "\a*\b.txt", Element is "a*" and Rest is "\b.txt";
// each directory that matches is searched again with Rest, and at the last element the matching
// entries move to Result.
EFI_STATUS PatternSearch(const CHAR16 *Pattern, EFI_FILE_PROTOCOL *Dir, EFI_SHELL_FILE_INFO **Result,
                         const EFI_SHELL_FILE_INFO *Parent, const CHAR16 *MapName) {
  if (*Pattern == u'\\') {
    Pattern++;
  }
  UINTN ElementLength = 0;
  while (Pattern[ElementLength] != 0 && Pattern[ElementLength] != u'\\') {
    ElementLength++;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // Nothing is left after the separator, so the directory itself is the match: Parent, or the
  // volume's root when the search has only begun.
  if (ElementLength == 0 && Pattern[0] == 0) {
    EFI_SHELL_FILE_INFO *Match = NULL;
    if (Parent != NULL) {
      // The parent keeps its handle: it closes it when this call returns.
      Match = FileOpsEntryCopy(Parent, NULL);
      if (Match != NULL) {
        Match->Status = EFI_SUCCESS;
      }
    } else {
      PoolPtr<EFI_FILE_INFO> RootInfo(EfiFileGetInfo(Dir));
      Match = ShellFileInfoCreate(MapName, u"\\", NULL, RootInfo.Get());
    }
    Status = Match != NULL ? AppendToResult(Result, Match) : EFI_OUT_OF_RESOURCES;
    if (EFI_ERROR(Status) && Match != NULL) {
      ShellFileInfoFree(Match);
    }
    return EFI_ERROR(Status) ? Status : (ResultIsEmpty(*Result) ? EFI_NOT_FOUND : EFI_SUCCESS);
  }
  auto *Element = (CHAR16 *)PoolAlloc((ElementLength + 1) * sizeof(CHAR16));
  if (Element == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy(Element, Pattern, ElementLength * sizeof(CHAR16));
  Element[ElementLength] = 0;
  const CHAR16 *Rest = Pattern + ElementLength;
  EFI_SHELL_FILE_INFO *Listing = NULL;
  Status = EfiShellFindFilesInDir(Dir, &Listing);
  LIST_LINK *Head = Listing != NULL ? &Listing->Link : NULL;
  // Status is tested before the list head, so a failed listing, which leaves Head null, never
  // reaches NodeIsListHead.
  for (LIST_LINK *Link = Head != NULL ? GetFirstNode(Head) : NULL; !EFI_ERROR(Status) && !NodeIsListHead(Head, Link);) {
    auto *Entry = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    // The next link is taken first, because a match may leave this list below and its link would
    // then lead through Result.
    Link = GetNodeAfter(Head, Link);
    if (!ShellCollation->MetaiMatch(ShellCollation, (CHAR16 *)Entry->FileName, Element)) {
      continue;
    }
    // No colon means the directory had no registered map name. "fs0:" and "\a\b.txt" then give
    // "fs0:\a\b.txt", which SearchBelow needs to open the entry by name.
    if (FileOpsFirstColon(Entry->FullName) == NULL) {
      CHAR16 *Named = StrJoinFormat(NULL, u"%s%s", MapName, Entry->FullName);
      if (Named == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      PoolFree((VOID *)Entry->FullName);
      Entry->FullName = Named;
    }
    if (*Rest == u'\\') {
      Status = SearchBelow(Entry, Rest, Result, MapName);
    } else {
      // The entry itself moves over, with the handle it owns.
      UnlinkListEntry(&Entry->Link);
      Status = AppendToResult(Result, Entry);
      // Once unlinked, the entry is in no list, so it has to be freed here if it could not be
      // added.
      if (EFI_ERROR(Status)) {
        ShellFileInfoFree(Entry);
      }
    }
  }
  PoolFree(Element);
  // Frees what did not match and the directories that were searched; the entries moved to Result
  // are no longer in it.
  if (Listing != NULL) {
    FileOpsListFree(Listing);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ResultIsEmpty(*Result) ? EFI_NOT_FOUND : EFI_SUCCESS;
}

}  // namespace

// Hands out a whole listing or none. An empty directory is a success with a list that holds only
// its head. What *FileList held before is overwritten.
EFI_STATUS EFIAPI EfiShellFindFilesInDir(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO **FileList) {
  if (FileDirHandle == NULL || FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileList = NULL;
  auto *Dir = (EFI_FILE_PROTOCOL *)FileDirHandle;
  CHAR16 *Base = DirectoryBasePath(Dir);
  if (Base == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SHELL_FILE_INFO *Head = FileOpsListNew();
  EFI_STATUS Status = Head != NULL ? ReadListing(Dir, Base, Head) : EFI_OUT_OF_RESOURCES;
  PoolFree(Base);
  if (EFI_ERROR(Status)) {
    if (Head != NULL) {
      FileOpsListFree(Head);
    }
    return Status;
  }
  *FileList = Head;
  return EFI_SUCCESS;
}

// The pattern must carry a map name. A list already in *FileList is extended, while a null one is
// replaced by a new list only if something matched.
EFI_STATUS EFIAPI EfiShellFindFiles(const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList) {
  if (FilePattern == NULL || FileList == NULL || FileOpsFirstColon(FilePattern) == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (ShellCollation == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Canonicalising edits the string in place, so it works on a copy and the caller's pattern stays
  // as it was.
  PoolPtr<CHAR16> Pattern(FileOpsCopy(FilePattern));
  if (Pattern.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PathCanonicalize(Pattern.Get());
  // Canonicalising keeps the ':' a pattern had.
  const CHAR16 *Colon = FileOpsFirstColon(Pattern.Get());
  // The 1 keeps the colon: "fs0:\a*" gives the map name "fs0:", and the search starts at "\a*".
  PoolPtr<CHAR16> MapName(Colon != NULL ? FileOpsCopyN(Pattern.Get(), (UINTN)(Colon - Pattern.Get()) + 1) : NULL);
  if (MapName.Get() == NULL) {
    return Colon != NULL ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = EfiShellGetDevicePathFromFilePath(Pattern.Get());
  if (DevicePath != NULL) {
    EFI_FILE_PROTOCOL *Root = NULL;
    Status = FileOpsOpenRoot(DevicePath, &Root);
    PoolFree(DevicePath);
    if (!EFI_ERROR(Status)) {
      // Noted before the search, which may create the list itself. Afterwards a new list could not
      // be told from the caller's, which must not be freed here.
      BOOLEAN Made = *FileList == NULL;
      Status = PatternSearch(Colon + 1, Root, FileList, NULL, MapName.Get());
      // A list this call made and that holds nothing is not handed out.
      if (Made && *FileList != NULL && (EFI_ERROR(Status) || ResultIsEmpty(*FileList))) {
        FileOpsListFree(*FileList);
        *FileList = NULL;
      }
      EfiShellCloseFile(Root);
    }
  }
  return Status;
}

// Needs an existing list in *FileList and edits Path in place. Finds the matches, then opens those
// that have no handle yet.
EFI_STATUS EFIAPI EfiShellOpenFileList(CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList) {
  if (Path == NULL || FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PathCanonicalize(Path);
  const CHAR16 *Relative = Path;
  if (Relative[0] == u'.' && Relative[1] == u'\\') {
    Relative += 2;
  }
  CHAR16 *Pattern = NULL;
  if (FileOpsFirstColon(Relative) != NULL) {
    Pattern = FileOpsCopy(Relative);
  } else {
    const CHAR16 *Cwd = gEfiShellProtocol != NULL ? gEfiShellProtocol->GetCurDir(NULL) : NULL;
    const CHAR16 *CwdColon = Cwd != NULL ? FileOpsFirstColon(Cwd) : NULL;
    if (CwdColon == NULL) {
      return EFI_NOT_FOUND;
    }
    if (*Relative == u'\\') {
      // A path from the root takes only the map name of the current directory: with "fs0:\docs",
      // "\a" becomes "fs0:\a", while a plain "a" becomes "fs0:\docs\a".
      PoolPtr<CHAR16> MapName(FileOpsCopyN(Cwd, (UINTN)(CwdColon - Cwd) + 1));
      Pattern = MapName.Get() != NULL ? StrJoinFormat(NULL, u"%s%s", MapName.Get(), Relative) : NULL;
    } else {
      Pattern = StrJoinFormat(NULL, u"%s\\%s", Cwd, Relative);
    }
  }
  if (Pattern == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PathCanonicalize(Pattern);
  EFI_STATUS Status = EfiShellFindFiles(Pattern, FileList);
  PoolFree(Pattern);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN Opened = FALSE;
  LIST_LINK *Head = &(*FileList)->Link;
  for (LIST_LINK *Link = GetFirstNode(Head); !NodeIsListHead(Head, Link); Link = GetNodeAfter(Head, Link)) {
    auto *Entry = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    // Entries from an earlier call keep their handle or their error and do not count as opened
    // now.
    if (Entry->Status != EFI_SUCCESS || Entry->Handle != NULL) {
      continue;
    }
    SHELL_FILE_HANDLE Handle = NULL;
    Entry->Status = EfiShellOpenFileByName(Entry->FullName, &Handle, OpenMode);
    Entry->Handle = Handle;
    Opened = Opened || !EFI_ERROR(Entry->Status);
  }
  // One file opened is enough for success. The others stay in the list with their own error in
  // Status, so callers must check each entry.
  return Opened ? EFI_SUCCESS : EFI_NOT_FOUND;
}
