// The copy engine that cp and mv share. A file is copied under a temporary
// name beside its destination and takes the destination's name only once
// every byte is written, so a copy that fails (a full volume, a read error,
// a break) leaves an existing destination as it was.
#include "Level2Internal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/SortLib.h>
#include <Library/UefiLib.h>

namespace {

// Copies lists of files and directory trees for the shell commands. CpCheckDestination settles
// what the destination argument names, then CpCopyFileList checks the list, builds one full target
// path per entry and passes each to CpCopyOneFile. That one asks about overwriting, sends a plain
// file to CopyFileData, and for a directory makes it and calls CpCopyFileList again on its
// contents. One prompt slot travels down the whole recursion, so an answer for all files given
// deep in a tree holds for the rest. A status other than success stops the loops on the way back
// up.
constexpr UINTN kCopyChunk = 4096;

// An error of any kind counts as "not a directory", including a path that doesn't exist.
BOOLEAN PathIsDirectory(const CHAR16 *Path) { return !EFI_ERROR(ShellPathIsDirectory(Path)); }

// The root of the current directory's volume, "fs0:\"; NULL without a
// current directory.
CHAR16 *CurrentVolumeRoot(VOID) {
  // The result is a new string that the caller frees. NULL also covers a current directory without
  // a colon and a failed allocation.
  const CHAR16 *Cwd = ShellQueryCurDir(NULL);
  if (Cwd == NULL) {
    return NULL;
  }
  const CHAR16 *Colon = StrStr(Cwd, u":");
  if (Colon == NULL) {
    return NULL;
  }
  // The precision takes in the colon: for "fs0:\efi" the colon is at index 3, so 4 characters are
  // copied and the '\' is added behind them.
  return StrJoinFormat(NULL, u"%.*s\\", (UINTN)(Colon - Cwd + 1), Cwd);
}

// Joins pieces with exactly one '\' at every seam; NULL when out of memory.
CHAR16 *JoinPath(const CHAR16 *First, const CHAR16 *Second) {
  const UINTN Length = StrLen(First);
  const BOOLEAN Ends = Length != 0 && First[Length - 1] == u'\\';
  // Leading separators of Second go, so "fs0:\" with "\efi" gives "fs0:\efi", and "fs0:\a" with
  // "b" gives "fs0:\a\b". An empty First gets no separator.
  while (*Second == u'\\') {
    Second++;
  }
  return StrJoinFormat(NULL, Ends || Length == 0 ? u"%s%s" : u"%s\\%s", First, Second);
}

// Every directory above the last element of Path exists.
BOOLEAN PathCheckParents(const CHAR16 *Path) {
  // Works on a copy, because both the trimming and PathDropLastElement change the string in place.
  // Running out of memory is reported as a missing parent.
  CHAR16 *Parent = Level2Dup(Path);
  if (Parent == NULL) {
    return FALSE;
  }
  UINTN Length = StrLen(Parent);
  // Without this, the last element of "fs0:\a\b\" would be the empty text after the final '\', and
  // b itself would be tested instead of its parent.
  while (Length > 0 && Parent[Length - 1] == u'\\') {
    Parent[--Length] = u'\0';
  }
  BOOLEAN Exists = TRUE;
  // Testing the direct parent is enough, since it can't exist unless the directories above it do.
  // A path with nothing to drop, or without a map, passes untested.
  if (PathDropLastElement(Parent) && StrStr(Parent, u":") != NULL) {
    Exists = PathIsDirectory(Parent);
  }
  PoolFree(Parent);
  return Exists;
}

// Asks whether Destination may be replaced, through the slot's remembered
// answer. SHELL_SUCCESS to go on, SHELL_NOT_READY to skip this entry,
// SHELL_ABORTED to stop.
SHELL_STATUS AskOverwrite(SHELL_PROMPT_RESPONSE *Slot) {
  // Only "all" and "cancel" are ever stored in the slot, so after a plain yes or no the next
  // existing file is asked about again.
  if (*Slot == ShellPromptResponseAll) {
    return SHELL_SUCCESS;
  }
  if (*Slot == ShellPromptResponseCancel) {
    return SHELL_ABORTED;
  }
  VOID *Response = NULL;
  ShellPromptAnswerHii(ShellPromptYesNoAllCancel, STR_GEN_DEST_EXIST_OVR, gShellLevel2HiiHandle, &Response);
  // No answer at all stops the copy but isn't remembered in the slot.
  if (Response == NULL) {
    return SHELL_ABORTED;
  }
  const SHELL_PROMPT_RESPONSE Answer = (SHELL_PROMPT_RESPONSE) * (UINT32 *)Response;
  PoolFree(Response);
  switch (Answer) {
    case ShellPromptResponseYes:
      return SHELL_SUCCESS;
    case ShellPromptResponseNo:
      return SHELL_NOT_READY;
    case ShellPromptResponseAll:
      *Slot = Answer;
      return SHELL_SUCCESS;
    case ShellPromptResponseCancel:
      *Slot = Answer;
      return SHELL_ABORTED;
    default:
      return SHELL_ABORTED;
  }
}

// A name beside Destination that nothing holds yet; NULL when none is found.
CHAR16 *TemporaryNameBeside(const CHAR16 *Destination) {
  CHAR16 *Folder = Level2Dup(Destination);
  if (Folder == NULL) {
    return NULL;
  }
  // The name format below puts no separator after Folder, so it relies on the '\' still standing
  // at the end of what is left. With nothing to drop, the name is relative.
  if (!PathDropLastElement(Folder)) {
    Folder[0] = u'\0';
  }
  CHAR16 *Name = NULL;
  // Tries "~cp0000.tmp" to "~cp00ff.tmp", 256 names in all. A name that exists is freed and set
  // back to NULL, which keeps the loop going; a failed allocation likewise moves on to the next
  // number. The caller frees the result.
  for (UINTN Counter = 0; Counter < 0x100 && Name == NULL; Counter++) {
    Name = StrJoinFormat(NULL, u"%s~cp%04x.tmp", Folder, Counter);
    if (Name != NULL && !EFI_ERROR(ShellPathExists(Name))) {
      PoolFree(Name);
      Name = NULL;
    }
  }
  PoolFree(Folder);
  return Name;
}

// Gives the file behind Handle the last element of Destination as its name.
EFI_STATUS RenameToLeaf(SHELL_FILE_HANDLE Handle, const CHAR16 *Destination) {
  // Leaf ends up behind the last '\' or ':', so "fs0:\a\b.txt" gives "b.txt". As no directory is
  // passed on, the file stays in the folder it is in.
  const CHAR16 *Leaf = Destination;
  for (const CHAR16 *Walk = Destination; *Walk != u'\0'; Walk++) {
    if (*Walk == u'\\' || *Walk == u':') {
      Leaf = Walk + 1;
    }
  }
  EFI_FILE_INFO *Old = gEfiShellProtocol->GetFileInfo(Handle);
  if (Old == NULL) {
    return EFI_DEVICE_ERROR;
  }
  // SIZE_OF_EFI_FILE_INFO leaves out the name, and StrSize counts bytes with the terminator:
  // "a.txt" adds 12. The old block can't be reused, since the new name may be longer.
  const UINTN Size = SIZE_OF_EFI_FILE_INFO + StrSize(Leaf);
  EFI_FILE_INFO *New = (EFI_FILE_INFO *)PoolAllocZero(Size);
  if (New == NULL) {
    PoolFree(Old);
    return EFI_OUT_OF_RESOURCES;
  }
  // The fixed part carries size, times and attributes over unchanged. Because it was just read
  // from the handle, its FileSize matches the data already written, so the call renames without
  // resizing.
  MemCopy(New, Old, SIZE_OF_EFI_FILE_INFO);
  MemCopy(New->FileName, Leaf, StrSize(Leaf));
  New->Size = Size;
  PoolFree(Old);
  const EFI_STATUS Status = gEfiShellProtocol->SetFileInfo(Handle, New);
  PoolFree(New);
  return Status;
}

// Copies the bytes of a file. The source is opened first and the space
// checked while the destination is untouched; the data goes to a
// temporary file that replaces the destination last.
SHELL_STATUS CopyFileData(const CHAR16 *Source, const CHAR16 *Destination, const CHAR16 *CommandName) {
  SHELL_FILE_HANDLE In = NULL;
  if (EFI_ERROR(ShellOpenPath(Source, &In, EFI_FILE_MODE_READ))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_CP_SRC_OPEN_FAIL, gShellLevel2HiiHandle, CommandName, Source);
    return SHELL_ACCESS_DENIED;
  }
  // No path below closes In; that is left to InOwner.
  ShellFileOwner InOwner(In);
  UINT64 SourceSize = 0;
  if (EFI_ERROR(ShellHandleSize(In, &SourceSize))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_CP_READ_FAIL, gShellLevel2HiiHandle, CommandName, Source);
    return SHELL_DEVICE_ERROR;
  }
  CHAR16 *Temporary = TemporaryNameBeside(Destination);
  SHELL_FILE_HANDLE Out = NULL;
  // Up to here a failure can simply return. Once Out is open, failures are recorded in Status
  // instead, so that control reaches the end, where the temporary file is deleted.
  if (Temporary == NULL ||
      EFI_ERROR(ShellOpenPath(Temporary, &Out, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_CP_DEST_OPEN_FAIL, gShellLevel2HiiHandle, CommandName, Destination);
    if (Temporary != NULL) {
      PoolFree(Temporary);
    }
    return SHELL_ACCESS_DENIED;
  }
  PoolFree(Temporary);
  // The new file is whole before the old one goes, so the room needed is
  // the whole source.
  SHELL_STATUS Status = SHELL_SUCCESS;
  EFI_FILE_SYSTEM_INFO *Space = Level2FsInfoGet(Out);
  // When the volume gives no information the check is skipped, and a full volume shows up as
  // EFI_VOLUME_FULL from the write.
  if (Space != NULL && Space->FreeSpace < SourceSize) {
    ShellPrintHiiAt(-1, -1, NULL, STR_CP_DEST_FULL, gShellLevel2HiiHandle, CommandName);
    Status = SHELL_VOLUME_FULL;
  }
  if (Space != NULL) {
    PoolFree(Space);
  }
  VOID *Buffer = Status == SHELL_SUCCESS ? PoolAllocZero(kCopyChunk) : NULL;
  if (Status == SHELL_SUCCESS && Buffer == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_MEM, gShellLevel2HiiHandle, CommandName);
    Status = SHELL_OUT_OF_RESOURCES;
  }
  // A read shorter than the chunk marks the end of the file. 10000 bytes take reads of 4096, 4096
  // and 1808; 8192 bytes take two full reads and a third that returns 0. Got is both the size
  // asked for and the size received, so the loop condition guarantees that each read asks for a
  // full chunk.
  for (UINTN Got = kCopyChunk; Status == SHELL_SUCCESS && Got == kCopyChunk;) {
    if (ShellBreakRequested()) {
      Status = SHELL_ABORTED;
      break;
    }
    EFI_STATUS Io = ShellHandleRead(In, &Got, Buffer);
    if (EFI_ERROR(Io)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_CP_READ_FAIL, gShellLevel2HiiHandle, CommandName, Source);
      Status = Level2StatusOf(Io);
      break;
    }
    // The write gets its own count, because it may change the variable and the loop condition
    // still needs what was read.
    UINTN Put = Got;
    Io = ShellHandleWrite(Out, &Put, Buffer);
    if (Io == EFI_VOLUME_FULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_CP_DEST_FULL, gShellLevel2HiiHandle, CommandName);
      Status = SHELL_VOLUME_FULL;
    } else if (EFI_ERROR(Io)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_CP_WRITE_FAIL, gShellLevel2HiiHandle, CommandName, Destination);
      Status = Level2StatusOf(Io);
    }
  }
  if (Buffer != NULL) {
    PoolFree(Buffer);
  }
  if (Status == SHELL_SUCCESS) {
    // The old file is set aside rather than deleted, so that a rename that
    // fails can put it back and the caller never ends with neither copy.
    SHELL_FILE_HANDLE Old = NULL;
    EFI_STATUS Renamed = EFI_SUCCESS;
    // If the destination can't be opened it is treated as absent: Old stays NULL, Renamed stays
    // EFI_SUCCESS and the new file is renamed straight away.
    if (!EFI_ERROR(ShellOpenPath(Destination, &Old, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) {
      // The temporary file still holds its own name at this point, so the search passes over it
      // and finds a second free one.
      CHAR16 *AsideName = TemporaryNameBeside(Destination);
      Renamed = AsideName == NULL ? EFI_ACCESS_DENIED : RenameToLeaf(Old, AsideName);
      if (AsideName != NULL) {
        PoolFree(AsideName);
      }
    }
    if (!EFI_ERROR(Renamed)) {
      Renamed = RenameToLeaf(Out, Destination);
      // Here the old file already has its aside name, so it must get its real name back before its
      // handle is closed.
      if (EFI_ERROR(Renamed) && Old != NULL) {
        RenameToLeaf(Old, Destination);
      }
    }
    // Old is deleted only after the new file has taken the name; on failure it is merely closed
    // and stays on the volume.
    if (Old != NULL) {
      if (EFI_ERROR(Renamed)) {
        ShellHandleClose(&Old);
      } else {
        ShellHandleDelete(&Old);
      }
    }
    if (EFI_ERROR(Renamed)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_CP_DEST_OPEN_FAIL, gShellLevel2HiiHandle, CommandName, Destination);
      Status = SHELL_ACCESS_DENIED;
    }
  }
  // On success the handle now belongs to the file under its final name. Otherwise it is still the
  // temporary file, and deleting it removes the partial copy.
  if (Status == SHELL_SUCCESS) {
    ShellHandleClose(&Out);
  } else {
    ShellHandleDelete(&Out);
  }
  return Status;
}

}  // namespace

// Copies one file or one whole directory to a full target path. Slot is read and written whenever
// Quiet is FALSE, so the caller has to pass a valid one. Quiet replaces existing files without
// asking.
SHELL_STATUS CpCopyOneFile(const CHAR16 *Source, const CHAR16 *Destination, SHELL_PROMPT_RESPONSE *Slot, BOOLEAN Quiet,
                           const CHAR16 *CommandName) {
  if (StrCompare(Source, Destination) == 0) {
    return SHELL_SUCCESS;
  }
  if (!Quiet && !EFI_ERROR(ShellPathExists(Destination))) {
    SHELL_STATUS Asked = AskOverwrite(Slot);
    if (Asked == SHELL_NOT_READY) {
      // Declining one file counts as success, otherwise the caller's loop would stop there instead
      // of going on to the next entry. A cancel is passed up as SHELL_ABORTED and does stop it.
      return SHELL_SUCCESS;
    }
    if (Asked != SHELL_SUCCESS) {
      return Asked;
    }
  }
  if (!PathIsDirectory(Source)) {
    return CopyFileData(Source, Destination, CommandName);
  }
  SHELL_FILE_HANDLE Made = NULL;
  if (EFI_ERROR(ShellMakeDirectory(Destination, &Made))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_CP_DIR_CREATE_FAIL, gShellLevel2HiiHandle, CommandName, Destination);
    return SHELL_ACCESS_DENIED;
  }
  // The handle was needed just to make the directory; the entries below are opened by path.
  ShellHandleClose(&Made);
  CHAR16 *Pattern = JoinPath(Source, u"*");
  CHAR16 *Below = StrJoinFormat(NULL, u"%s\\", Destination);
  SHELL_STATUS Status = SHELL_OUT_OF_RESOURCES;
  if (Pattern != NULL && Below != NULL) {
    PathCanonicalize(Below);
    EFI_SHELL_FILE_INFO *List = NULL;
    EFI_STATUS Found = ShellGlobOpen(Pattern, EFI_FILE_MODE_READ, &List);
    Status = SHELL_SUCCESS;
    if (!EFI_ERROR(Found) && List != NULL) {
      // Passing Slot on makes the nested call share the remembered answer and keeps it from
      // printing the final OK line. Recursive is TRUE because this point is reached only for a
      // directory that has already been accepted.
      Status = CpCopyFileList(List, Below, Quiet, TRUE, Slot, CommandName);
    }
    if (List != NULL) {
      ShellGlobClose(&List);
    }
  }
  if (Pattern != NULL) {
    PoolFree(Pattern);
  }
  if (Below != NULL) {
    PoolFree(Below);
  }
  return Status;
}

// Copies each entry of List to Destination. A NULL Slot marks the outermost call, which then keeps
// its own answer slot and prints the closing OK. Entries copied before a failure stay where they
// are.
SHELL_STATUS CpCopyFileList(EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination, BOOLEAN Quiet, BOOLEAN Recursive,
                            SHELL_PROMPT_RESPONSE *Slot, const CHAR16 *CommandName) {
  CHAR16 *Clean = NULL;
  EFI_STATUS Cleaned = ShellDupWithoutQuotes(&Clean, Destination);
  if (EFI_ERROR(Cleaned)) {
    return Cleaned == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  // Tested once, before the copying starts, so that a directory made along the way can't change
  // how later targets are built.
  const BOOLEAN DestinationIsDirectory = PathIsDirectory(Clean);
  UINTN Count = 0;
  for (LIST_LINK *L = GetFirstNode(&List->Link); !NodeIsListHead(&List->Link, L); L = GetNodeAfter(&List->Link, L)) {
    Count++;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!DestinationIsDirectory && Count > 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NOT_DIR, gShellLevel2HiiHandle, CommandName, Clean);
    Status = SHELL_INVALID_PARAMETER;
  }
  // Every entry is checked before anything is copied.
  for (LIST_LINK *L = GetFirstNode(&List->Link); Status == SHELL_SUCCESS && !NodeIsListHead(&List->Link, L);
       L = GetNodeAfter(&List->Link, L)) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(L, EFI_SHELL_FILE_INFO, Link);
    // The dot names stand for the directory itself and its parent; following them would send the
    // recursion in circles. They still count in Count above.
    if (Level2IsDotName(Entry->FileName) || Entry->Info == NULL) {
      continue;
    }
    if ((Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      if (!Recursive) {
        ShellPrintHiiAt(-1, -1, NULL, STR_CP_DIR_REQ, gShellLevel2HiiHandle, CommandName);
        Status = SHELL_INVALID_PARAMETER;
      } else if (!DestinationIsDirectory && Count > 1) {
        ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NOT_DIR, gShellLevel2HiiHandle, CommandName, Clean);
        Status = SHELL_INVALID_PARAMETER;
      }
    }
  }
  // Max is neither "all" nor "cancel", so the first existing file brings up the question.
  SHELL_PROMPT_RESPONSE OwnSlot = ShellPromptResponseMax;
  SHELL_PROMPT_RESPONSE *Answer = Slot != NULL ? Slot : &OwnSlot;
  // One source and a destination that is no directory: the destination is then the new name. "cp
  // a.txt b.txt" in "fs0:\" targets "fs0:\b.txt", while with an existing directory out, "cp a.txt
  // out" targets "fs0:\out\a.txt".
  const BOOLEAN Single = Count == 1 && !DestinationIsDirectory;
  for (LIST_LINK *L = GetFirstNode(&List->Link); Status == SHELL_SUCCESS && !NodeIsListHead(&List->Link, L);
       L = GetNodeAfter(&List->Link, L)) {
    if (ShellBreakRequested()) {
      // Status is left alone here; CpCommandHandler tests for the break itself and returns
      // SHELL_ABORTED.
      break;
    }
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(L, EFI_SHELL_FILE_INFO, Link);
    if (Level2IsDotName(Entry->FileName) || Entry->Info == NULL) {
      continue;
    }
    CHAR16 *Target = NULL;
    const CHAR16 *Cwd = ShellQueryCurDir(NULL);
    const BOOLEAN HasMap = StrStr(Clean, u":") != NULL;
    if (!HasMap && Cwd == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_DIR_NF, gShellLevel2HiiHandle, CommandName, Clean);
      Status = SHELL_INVALID_PARAMETER;
      break;
    }
    if (Single) {
      Target = HasMap ? Level2Dup(Clean) : JoinPath(Cwd, Clean);
    } else {
      CHAR16 *Folder = NULL;
      // A path from the root without a map belongs to the current volume, so "\out" becomes
      // "fs0:\out" whatever the current directory is.
      if (Clean[0] == u'\\') {
        CHAR16 *Root = CurrentVolumeRoot();
        Folder = Root != NULL ? JoinPath(Root, Clean) : NULL;
        if (Root != NULL) {
          PoolFree(Root);
        }
      } else {
        Folder = HasMap ? Level2Dup(Clean) : JoinPath(Cwd, Clean);
      }
      Target = Folder != NULL ? JoinPath(Folder, Entry->FileName) : NULL;
      if (Folder != NULL) {
        PoolFree(Folder);
      }
    }
    if (Target == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_MEM, gShellLevel2HiiHandle, CommandName);
      Status = SHELL_OUT_OF_RESOURCES;
      break;
    }
    PathCanonicalize(Target);
    const BOOLEAN SourceIsDirectory = (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    const UINTN TargetLength = StrLen(Target);
    const UINTN SourceLength = StrLen(Entry->FullName);
    // The tests run on the tidied path, since they compare text with Entry->FullName. Missing
    // parents are reported, not created.
    if (!PathCheckParents(Target)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PATH_NF, gShellLevel2HiiHandle, CommandName, Target);
      Status = SHELL_DEVICE_ERROR;
    } else if (SourceIsDirectory && PathIsDirectory(Target) &&
               (TargetLength == 0 || StrnCompareNoCase(Entry->FullName, Target, TargetLength) == 0)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_CP_PARENT, gShellLevel2HiiHandle, CommandName);
      Status = SHELL_INVALID_PARAMETER;
    } else if (StrOrderNoCase(&Entry->FullName, &Target) == 0 ||
               (TargetLength > SourceLength && StrnCompareNoCase(Entry->FullName, Target, SourceLength) == 0 &&
                Target[SourceLength] == u'\\')) {
      ShellPrintHiiAt(-1, -1, NULL, STR_CP_SAME, gShellLevel2HiiHandle, CommandName);
      Status = SHELL_INVALID_PARAMETER;
    } else {
      if (!Quiet) {
        ShellPrintHiiAt(-1, -1, NULL, STR_CP_OUTPUT, gShellLevel2HiiHandle, Entry->FullName, Target);
      }
      Status = CpCopyOneFile(Entry->FullName, Target, Answer, Quiet, CommandName);
    }
    PoolFree(Target);
  }
  if (Slot == NULL && Status == SHELL_SUCCESS) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OK, gShellLevel2HiiHandle);
  }
  PoolFree(Clean);
  return Status;
}

// Finds out whether Destination, which may hold wildcards, stands for something that exists. One
// match is used by its full name, several are ambiguous, and none means a new name, which is
// passed on as typed.
SHELL_STATUS CpCheckDestination(EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination, BOOLEAN Quiet,
                                BOOLEAN Recursive) {
  EFI_SHELL_FILE_INFO *Matches = NULL;
  EFI_STATUS Found = ShellGlobOpen(Destination, EFI_FILE_MODE_READ, &Matches);
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!EFI_ERROR(Found) && Matches != NULL && !IsListEmpty(&Matches->Link)) {
    LIST_LINK *First = GetFirstNode(&Matches->Link);
    // If the node after the first is the list head again, there is exactly one match.
    if (GetNodeAfter(&Matches->Link, First) != &Matches->Link) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_AMBIGUOUS, gShellLevel2HiiHandle, u"cp", Destination);
      Status = SHELL_INVALID_PARAMETER;
    } else {
      EFI_SHELL_FILE_INFO *Entry = BASE_CR(First, EFI_SHELL_FILE_INFO, Link);
      EFI_FILE_INFO *Info = Entry->Handle != NULL ? gEfiShellProtocol->GetFileInfo(Entry->Handle) : NULL;
      if (Info != NULL && (Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
        ShellPrintHiiAt(-1, -1, NULL, STR_CP_DEST_RO, gShellLevel2HiiHandle, u"cp");
        Status = SHELL_ACCESS_DENIED;
      } else {
        Status = CpCopyFileList(List, Entry->FullName, Quiet, Recursive, NULL, u"cp");
      }
      if (Info != NULL) {
        PoolFree(Info);
      }
    }
  } else {
    Status = CpCopyFileList(List, Destination, Quiet, Recursive, NULL, u"cp");
  }
  if (Matches != NULL) {
    // Has to come after the copy, because Entry->FullName lives in this list.
    ShellGlobClose(&Matches);
  }
  return Status;
}
