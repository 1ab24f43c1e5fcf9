// Files through the bound shell: opening by path, existence and directory
// tests, finding a command file along "cwd" and "path", and the path
// clean-up those need.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Library/DevicePathLib.h>
#include <Protocol/UnicodeCollation.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellLibInternal.h"

namespace {

// Returns a pointer into Text itself, so callers can turn it into an index by subtraction. The
// terminator is not matched: looking for 0 gives NULL.
const CHAR16 *FindChar(const CHAR16 *Text, CHAR16 Wanted) {
  for (; *Text != 0; Text++) {
    if (*Text == Wanted) {
      return Text;
    }
  }
  return NULL;
}

// Replaces every occurrence of Find (of FindLength characters) by Replace,
// which is never longer, moving the rest of the text left.
VOID ReplaceShorter(CHAR16 *Path, const CHAR16 *Find, const CHAR16 *Replace) {
  UINTN FindLength = StrLen(Find);
  UINTN ReplaceLength = StrLen(Replace);
  // The search resumes at the replacement, not after it, so a match formed by the join is found
  // too: three backslashes become two and then one. It ends because the replacements in use are
  // shorter than what they replace.
  for (CHAR16 *At = StrStr(Path, Find); At != NULL; At = StrStr(At, Find)) {
    MemCopy(At, Replace, ReplaceLength * sizeof(CHAR16));
    CHAR16 *Rest = At + FindLength;
    // StrSize counts the terminator, so the text stays terminated. Source and target overlap,
    // which the copy has to allow.
    MemCopy(At + ReplaceLength, Rest, StrSize(Rest));
  }
}

BOOLEAN OpensAsFile(const CHAR16 *Name) { return !EFI_ERROR(ShellPathIsFile(Name)); }

// A new pool string: Dir, one '\' unless Dir ends in one, then Name.
CHAR16 *JoinPath(const CHAR16 *Dir, const CHAR16 *Name) {
  UINTN Length = StrLen(Dir);
  BOOLEAN HasSlash = Length > 0 && Dir[Length - 1] == u'\\';
  return StrJoinFormat(NULL, HasSlash ? u"%s%s" : u"%s\\%s", Dir, Name);
}

}  // namespace

namespace {

// Opens a path of an older shell: the environment turns it into a device
// path; the volume along it is opened and every file-path node after it is
// opened in turn from the directory before.
EFI_STATUS OpenThroughOldShell(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                               UINT64 Attributes) {
  ASSERT(mEfiShellEnvironment2 != NULL);
  // Walk points into this buffer, so Path has to outlive the loop below.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(mEfiShellEnvironment2->NameToPath((CHAR16 *)FileName));
  if (Path.Get() == NULL) {
    return EFI_DEVICE_ERROR;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walk = Path.Get();
  EFI_HANDLE Device = NULL;
  // On success Walk is moved past the volume's part of the path and stands at the first file-path
  // node, or at the end node when the path names the volume itself.
  EFI_STATUS Status = gBS->LocateDevicePath((EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, &Walk, &Device);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  if (!EFI_ERROR(Status)) {
    Status = gBS->OpenProtocol(Device, (EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume, gImageHandle,
                               NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }
  EfiFileOwner Current;
  if (!EFI_ERROR(Status)) {
    Status = Volume->OpenVolume(Volume, Current.Out());
  }
  while (!EFI_ERROR(Status) && !IsDevicePathEnd(Walk)) {
    // A node is a 4-byte header followed by its name, so fewer than 6 bytes cannot hold even one
    // character.
    if (DevicePathType(Walk) != MEDIA_DEVICE_PATH || DevicePathSubType(Walk) != MEDIA_FILEPATH_DP ||
        DevicePathNodeLen(Walk) < 4 + sizeof(CHAR16)) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    // The node's name may sit at an odd address; it is read from a copy.
    UINTN NameSize = DevicePathNodeLen(Walk) - 4;
    // The extra zeroed character terminates the name even if the node's own text is not
    // terminated.
    PoolPtr<CHAR16> Name((CHAR16 *)PoolAllocZero(NameSize + sizeof(CHAR16)));
    if (Name.Get() == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    MemCopy(Name.Get(), (const UINT8 *)Walk + 4, NameSize);
    EFI_FILE_PROTOCOL *Next = NULL;
    Status = Current->Open(Current.Get(), &Next, Name.Get(), OpenMode, Attributes);
    // The next file is opened relative to the current one, so the current handle can be replaced
    // only after Open returns. On failure the owner is emptied and the loop ends.
    Current.Reset(EFI_ERROR(Status) ? NULL : Next);
    Walk = StepDevicePathNode(Walk);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *FileHandle = Current.Release();
  return EFI_SUCCESS;
}

// Looked up on first use and kept for later calls.
EFI_UNICODE_COLLATION_PROTOCOL *mLibCollation = NULL;

// Compares the whole name without regard to case, so "nul" matches but "fs0:\nul" does not. If no
// collation protocol is found the name counts as ordinary, and the lookup is tried again next
// time.
BOOLEAN IsNulName(const CHAR16 *Name) {
  if (mLibCollation == NULL &&
      EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gEfiUnicodeCollation2ProtocolGuid, NULL, (VOID **)&mLibCollation))) {
    mLibCollation = NULL;
    return FALSE;
  }
  return mLibCollation->StriColl(mLibCollation, (CHAR16 *)Name, (CHAR16 *)u"NUL") == 0 ||
         mLibCollation->StriColl(mLibCollation, (CHAR16 *)Name, (CHAR16 *)u"NULL") == 0;
}

}  // namespace

// Opens through whichever shell is bound. On the current shell a create request takes extra steps:
// directories go to ShellMakeDirectory, a missing parent is made, and Attributes are written after
// the open because OpenFileByName has no parameter for them. *FileHandle is cleared once the
// arguments pass, so a failure does not leave the caller's old value there.
EFI_STATUS ShellOpenPathEx(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode, UINT64 Attributes) {
  ASSERT(FileName != NULL);
  if (FileName == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  if (gEfiShellProtocol == NULL) {
    return mEfiShellEnvironment2 != NULL ? OpenThroughOldShell(FileName, FileHandle, OpenMode, Attributes)
                                         : EFI_UNSUPPORTED;
  }
  BOOLEAN Create = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  if (Create && (Attributes & EFI_FILE_DIRECTORY) != 0) {
    // This does not recurse back: ShellMakeDirectory calls ShellOpenPathEx only when
    // gEfiShellProtocol is NULL, and here it is set.
    return ShellMakeDirectory(FileName, FileHandle);
  }
  if (Create) {
    // The parent directory is made first when it is missing, one level.
    CHAR16 *Parent = (CHAR16 *)PoolAllocCopy(StrSize(FileName), FileName);
    if (Parent == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    PathCanonicalize(Parent);
    // For "fs0:\a\b.txt" the copy becomes "fs0:\a\". A name with no parent part, such as "b.txt",
    // gives FALSE and skips the step.
    if (PathDropLastElement(Parent) && EFI_ERROR(ShellPathIsDirectory(Parent))) {
      SHELL_FILE_HANDLE Made = NULL;
      // A failure is ignored here, since the open below then reports its own error.
      if (!EFI_ERROR(gEfiShellProtocol->CreateFile(Parent, EFI_FILE_DIRECTORY, &Made)) && Made != NULL) {
        gEfiShellProtocol->CloseFile(Made);
      }
    }
    PoolFree(Parent);
  }
  EFI_STATUS Status = gEfiShellProtocol->OpenFileByName(FileName, FileHandle, OpenMode);
  // The attribute step is for create requests; the null device is left out of it.
  if (EFI_ERROR(Status) || !Create || IsNulName(FileName)) {
    return Status;
  }
  EFI_FILE_INFO *Info = gEfiShellProtocol->GetFileInfo(*FileHandle);
  ASSERT(Info != NULL);
  if (Info == NULL) {
    return EFI_SUCCESS;
  }
  Info->Attribute = Attributes;
  Status = gEfiShellProtocol->SetFileInfo(*FileHandle, Info);
  PoolFree(Info);
  if (EFI_ERROR(Status)) {
    // The caller gets either a file with the requested attributes or no handle, so the open file
    // is closed before the error is returned.
    gEfiShellProtocol->CloseFile(*FileHandle);
    *FileHandle = NULL;
  }
  return Status;
}

EFI_STATUS ShellOpenPath(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode) {
  return ShellOpenPathEx(FileName, FileHandle, OpenMode, 0);
}

EFI_STATUS ShellMakeDirectory(const CHAR16 *Name, SHELL_FILE_HANDLE *FileHandle) {
  if (gEfiShellProtocol != NULL) {
    return gEfiShellProtocol->CreateFile(Name, EFI_FILE_DIRECTORY, FileHandle);
  }
  return ShellOpenPathEx(Name, FileHandle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                         EFI_FILE_DIRECTORY);
}

// Deletes by opening and then handing the handle to ShellHandleDelete. The existence test comes
// first because the open mode includes create, which would otherwise make the file just to delete
// it. Failures are not reported.
VOID ShellRemovePath(const CHAR16 *Name) {
  SHELL_FILE_HANDLE Handle = NULL;
  if (!EFI_ERROR(ShellPathExists(Name)) &&
      !EFI_ERROR(ShellOpenPath(Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE))) {
    ShellHandleDelete(&Handle);
  }
}

// Opens the path for reading, asks whether it is a directory and closes it again. An open error is
// passed on, while a directory gives EFI_NOT_FOUND, so both read as "not a file" to callers that
// test for errors.
EFI_STATUS ShellPathIsFile(const CHAR16 *Name) {
  ASSERT(Name != NULL);
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = ShellOpenPath(Name, &Handle, EFI_FILE_MODE_READ);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN Directory = EfiFileIsDirectory((EFI_FILE_HANDLE)Handle) == EFI_SUCCESS;
  ShellHandleClose(&Handle);
  return Directory ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// A successful open settles the question through the file itself. Names that fail to open get a
// second chance by their form, by rules that differ between the two shells.
EFI_STATUS ShellPathIsDirectory(const CHAR16 *Name) {
  ASSERT(Name != NULL);
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = ShellOpenPath(Name, &Handle, EFI_FILE_MODE_READ);
  if (!EFI_ERROR(Status)) {
    BOOLEAN Directory = EfiFileIsDirectory((EFI_FILE_HANDLE)Handle) == EFI_SUCCESS;
    ShellHandleClose(&Handle);
    return Directory ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  if (gEfiShellProtocol == NULL) {
    // An older shell opens no volume as a file: a name whose only '' ends
    // it stands for a directory.
    const CHAR16 *Slash = StrStr(Name, u"\\");
    if (mEfiShellEnvironment2 != NULL && Slash != NULL && Slash[1] == 0) {
      return EFI_SUCCESS;
    }
    return Status;
  }
  // A bare map name ("fs0:" or "fs0:\") is a directory even when the
  // volume cannot be opened as a file.
  const CHAR16 *Colon = FindChar(Name, u':');
  if (Colon != NULL && (Colon[1] == 0 || Colon[2] == 0)) {
    PoolPtr<CHAR16> Map((CHAR16 *)PoolAllocCopy(StrSize(Name), Name));
    if (Map.Get() == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Cuts the copy just after the colon: in "fs0:\" the colon has index 3, so index 4 is zeroed
    // and "fs0:" is looked up.
    Map[Colon - Name + 1] = 0;
    if (gEfiShellProtocol->GetDevicePathFromMap(Map.Get()) != NULL) {
      return EFI_SUCCESS;
    }
  }
  return Status;
}

// Goes through the pattern search, so a name with wildcards exists when at least one file matches.
// List starts as NULL to make ShellGlobOpen allocate the head.
EFI_STATUS ShellPathExists(const CHAR16 *Name) {
  ASSERT(Name != NULL);
  EFI_SHELL_FILE_INFO *List = NULL;
  EFI_STATUS Status = ShellGlobOpen(Name, EFI_FILE_MODE_READ, &List);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ShellGlobClose(&List);
  return EFI_SUCCESS;
}

// Expands Pattern into a list the caller releases with ShellGlobClose. A NULL *ListHead gets a new
// head, while an existing list is passed on as it is. Quotes are removed first, so "a b" in quotes
// is looked up without them.
EFI_STATUS ShellGlobOpen(const CHAR16 *Pattern, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead) {
  ASSERT(Pattern != NULL);
  if (Pattern == NULL || ListHead == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gEfiShellProtocol == NULL && mEfiShellEnvironment2 == NULL) {
    return EFI_UNSUPPORTED;
  }
  PoolPtr<CHAR16> Clean;
  EFI_STATUS Status = ShellDupWithoutQuotes(Clean.Out(), Pattern);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (*ListHead == NULL) {
    *ListHead = (EFI_SHELL_FILE_INFO *)PoolAllocZero(sizeof(EFI_SHELL_FILE_INFO));
    if (*ListHead == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    InitEmptyList(&(*ListHead)->Link);
  }
  if (gEfiShellProtocol != NULL) {
    Status = gEfiShellProtocol->OpenFileList(Clean.Get(), OpenMode, ListHead);
    if (*ListHead != NULL) {
      gEfiShellProtocol->RemoveDupInFileList(ListHead);
    }
  } else {
    Status = ShellGlobOpenOld(Clean.Get(), *ListHead);
  }
  // A list with nothing in it is not handed out: its head is freed, even one the caller supplied,
  // and EFI_NOT_FOUND replaces whatever status the search gave.
  if (*ListHead != NULL && IsListEmpty(&(*ListHead)->Link)) {
    PoolFree(*ListHead);
    *ListHead = NULL;
    return EFI_NOT_FOUND;
  }
  return Status;
}

EFI_STATUS ShellGlobClose(EFI_SHELL_FILE_INFO **ListHead) {
  if (ListHead == NULL || *ListHead == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gEfiShellProtocol != NULL) {
    return gEfiShellProtocol->FreeFileList(ListHead);
  }
  if (mEfiShellEnvironment2 == NULL) {
    return EFI_UNSUPPORTED;
  }
  // The entries go first, since they are reached through the head.
  ShellFileListFreeEntries(*ListHead);
  PoolFree(*ListHead);
  *ListHead = NULL;
  return EFI_SUCCESS;
}

const CHAR16 *ShellQueryCurDir(const CHAR16 *Map) {
  if (gEfiShellProtocol != NULL) {
    return gEfiShellProtocol->GetCurDir(Map);
  }
  return mEfiShellEnvironment2 != NULL ? mEfiShellEnvironment2->CurDir((CHAR16 *)Map) : NULL;
}

const CHAR16 *ShellQueryEnv(const CHAR16 *Name) {
  if (gEfiShellProtocol != NULL) {
    return gEfiShellProtocol->GetEnv(Name);
  }
  return mEfiShellEnvironment2 != NULL ? mEfiShellEnvironment2->GetEnv((CHAR16 *)Name) : NULL;
}

// Shortens Path in place to just after its last separator that has text behind it. "fs0:\a\b" and
// "fs0:\a\b\" both become "fs0:\a\", and "fs0:a" becomes "fs0:". At a root such as "fs0:\" nothing
// can go, so the result is FALSE and the text is unchanged.
BOOLEAN PathDropLastElement(CHAR16 *Path) {
  if (Path == NULL) {
    return FALSE;
  }
  CHAR16 *Cut = NULL;
  for (CHAR16 *C = Path; *C != 0; C++) {
    if ((*C == u'\\' && C[1] != 0) || (*C == u':' && C[1] != 0 && C[1] != u'\\')) {
      Cut = C + 1;
    }
  }
  if (Cut == NULL) {
    return FALSE;
  }
  *Cut = 0;
  return TRUE;
}

// Works in place, since no step lengthens the text, and returns the same pointer. The order
// matters: slashes are unified before the patterns are searched, and doubled ones are collapsed
// before "..". Otherwise the ".." in "a\b\\.." would use up the empty element and leave b
// standing.
CHAR16 *PathCanonicalize(CHAR16 *Path) {
  if (Path == NULL) {
    return NULL;
  }
  for (CHAR16 *C = Path; *C != 0; C++) {
    if (*C == u'/') {
      *C = u'\\';
    }
  }
  ReplaceShorter(Path, u"\\\\", u"\\");
  ReplaceShorter(Path, u"\\.\\", u"\\");
  UINTN Length = StrLen(Path);
  // A closing "\." has no slash after it, so the replacement above misses it: "fs0:\a\." becomes
  // "fs0:\a\".
  if (Length >= 2 && Path[Length - 2] == u'\\' && Path[Length - 1] == u'.') {
    Path[Length - 1] = 0;
  }
  for (;;) {
    CHAR16 *Up = StrStr(Path, u"\\..");
    // Skips names that merely begin with two dots, such as "\..x".
    while (Up != NULL && Up[3] != 0 && Up[3] != u'\\') {
      Up = StrStr(Up + 1, u"\\..");
    }
    if (Up == NULL) {
      break;
    }
    // Up[0] is the '\' before "..": the element before it goes, and the
    // text after "..\" follows what is left.
    CHAR16 *Rest = Up[3] == u'\\' ? Up + 4 : Up + 3;
    UINTN RestSize = StrSize(Rest);
    CHAR16 *Saved = (CHAR16 *)PoolAllocCopy(RestSize, Rest);
    if (Saved == NULL) {
      // Without memory for the tail the remaining ".." elements stay in the path, which is still a
      // terminated string.
      break;
    }
    Up[1] = 0;
    // In "fs0:\a\b\..\c" the text is now "fs0:\a\b\"; dropping b and appending "c" gives
    // "fs0:\a\c". At a root the drop does nothing, so "fs0:\..\c" becomes "fs0:\c".
    PathDropLastElement(Path);
    Length = StrLen(Path);
    MemCopy(Path + Length, Saved, RestSize);
    PoolFree(Saved);
  }
  return Path;
}

// Returns a new pool string, or NULL when memory runs out. The base is the current directory of
// the mapping named in Path, else "cwd"; with neither known, Path itself is copied and cleaned.
CHAR16 *ShellMakeFullPath(const CHAR16 *Path) {
  ASSERT(Path != NULL);
  if (Path == NULL) {
    return NULL;
  }
  const CHAR16 *Colon = FindChar(Path, u':');
  const CHAR16 *Rest = Path;
  const CHAR16 *CurDir = NULL;
  PoolPtr<CHAR16> OwnedCurDir;
  if (Colon != NULL) {
    // Two more than the colon's index covers the text through the colon and one further character,
    // whose place the terminator takes.
    PoolPtr<CHAR16> Map((CHAR16 *)PoolAllocCopy((UINTN)(Colon - Path + 2) * sizeof(CHAR16), Path));
    if (Map.Get() == NULL) {
      return NULL;
    }
    Map[Colon - Path + 1] = 0;
    // A mapping's directory is the caller's to free; "cwd" is not.
    OwnedCurDir.Reset((CHAR16 *)ShellQueryCurDir(Map.Get()));
    CurDir = OwnedCurDir.Get();
    Rest = Colon + 1;
  } else {
    CurDir = ShellQueryEnv(u"cwd");
  }
  CHAR16 *Full;
  if (CurDir == NULL) {
    Full = (CHAR16 *)PoolAllocCopy(StrSize(Path), Path);
  } else if (*Rest == u'\\' || *Rest == u'/') {
    const CHAR16 *DirColon = FindChar(CurDir, u':');
    // A path from the root keeps just the mapping of the directory: "\x" under "fs0:\dir" keeps 4
    // characters and gives "fs0:\x".
    UINTN Keep = DirColon != NULL ? (UINTN)(DirColon - CurDir + 1) : StrLen(CurDir);
    Full = StrJoinFormat(NULL, u"%.*s%s", Keep, CurDir, Rest);
  } else {
    // A directory that ends in a slash gives a doubled one here, which PathCanonicalize collapses.
    Full = StrJoinFormat(NULL, u"%s\\%s", CurDir, Rest);
  }
  return PathCanonicalize(Full);
}

// Tries the name as given, then under "cwd", then under the entries of "path" in order, and
// returns the first that opens as a file. The result is a pool string for the caller to free, or
// NULL.
CHAR16 *ShellLocateFile(const CHAR16 *FileName) {
  if (FileName == NULL) {
    return NULL;
  }
  if (OpensAsFile(FileName)) {
    return (CHAR16 *)PoolAllocCopy(StrSize(FileName), FileName);
  }
  const CHAR16 *Cwd = ShellQueryEnv(u"cwd");
  if (Cwd != NULL) {
    PoolPtr<CHAR16> Candidate(StrJoinFormat(NULL, u"%s\\%s", Cwd, FileName));
    if (Candidate.Get() != NULL && OpensAsFile(Candidate.Get())) {
      return Candidate.Release();
    }
  }
  const CHAR16 *Search = ShellQueryEnv(u"path");
  if (Search == NULL) {
    return NULL;
  }
  // JoinPath supplies the separator, so a leading one in the name is dropped.
  const CHAR16 *Name = *FileName == u'\\' ? FileName + 1 : FileName;
  // Entries are split by writing terminators over the semicolons, which must not touch the shell's
  // own variable text.
  PoolPtr<CHAR16> Entries((CHAR16 *)PoolAllocCopy(StrSize(Search), Search));
  if (Entries.Get() == NULL) {
    return NULL;
  }
  for (CHAR16 *Entry = Entries.Get(); Entry != NULL;) {
    CHAR16 *Next = (CHAR16 *)FindChar(Entry, u';');
    if (Next != NULL) {
      *Next++ = 0;
    }
    // Empty entries, as in "a;;b", are passed over; joined, they would point at a root.
    if (*Entry != 0) {
      PoolPtr<CHAR16> Candidate(JoinPath(Entry, Name));
      if (Candidate.Get() != NULL && OpensAsFile(Candidate.Get())) {
        return Candidate.Release();
      }
    }
    Entry = Next;
  }
  return NULL;
}

// Runs the complete search for the bare name first, then for the name with each extension. For
// "ls" a match for "ls.NSH" late in "path" therefore wins over an "ls.EFI" in the current
// directory.
CHAR16 *ShellLocateFileTryExtensions(const CHAR16 *FileName) {
  ASSERT(FileName != NULL);
  CHAR16 *Found = ShellLocateFile(FileName);
  static const CHAR16 *const kExtensions[] = {u".NSH", u".EFI"};
  for (const CHAR16 *Extension : kExtensions) {
    if (Found != NULL) {
      break;
    }
    PoolPtr<CHAR16> Candidate(StrJoinFormat(NULL, u"%s%s", FileName, Extension));
    if (Candidate.Get() == NULL) {
      break;
    }
    Found = ShellLocateFile(Candidate.Get());
  }
  return Found;
}

EFI_STATUS ShellDupWithoutQuotes(CHAR16 **Copy, const CHAR16 *Source) {
  if (Copy == NULL || Source == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Copy = (CHAR16 *)PoolAllocCopy(StrSize(Source), Source);
  if (*Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *To = *Copy;
  // Source and target share the buffer. To falls behind From by one for each quote dropped, so no
  // unread character is overwritten.
  for (const CHAR16 *From = *Copy; *From != 0; From++) {
    if (*From != u'"') {
      *To++ = *From;
    }
  }
  *To = 0;
  return EFI_SUCCESS;
}
