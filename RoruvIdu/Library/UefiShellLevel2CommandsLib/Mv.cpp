// mv src [src...] [dst]
//
// An existing target is never deleted before the move: within a volume it
// is set aside under a temporary name and deleted only once the source has
// taken its place (put back when the move fails); between volumes the copy
// engine replaces it only after the copy is whole.
#include "Level2Internal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/SortLib.h>
#include <Library/UefiLib.h>

namespace {

// Moves or renames files and folders. The handler expands each source word into a list, and the
// list function settles the destination, refuses unsuitable sources and asks before replacing.
// Each accepted entry is then renamed in place when source and target share a map name, or copied
// and deleted otherwise. One prompt slot is shared by all sources, so an "all" answer given once
// holds for the rest of the command. Helpers hand back pool strings that their caller frees, while
// current directory strings are only borrowed.
const SHELL_OPTION_SPEC kMvOptions[] = {{NULL, OptionKindEnd}};

BOOLEAN PathIsDirectory(const CHAR16 *Path) { return !EFI_ERROR(ShellPathIsDirectory(Path)); }

// The text before the ':' of Path, or of the current directory for a path
// without one; its length in *Length.
const CHAR16 *MapOf(const CHAR16 *Path, UINTN *Length) {
  // The result points into Path or into the current directory's string, so it is not terminated at
  // the map's end and must not be freed. For "fs0:\a" the length is 3, without the colon.
  const CHAR16 *Colon = StrStr(Path, u":");
  if (Colon == NULL) {
    Path = ShellQueryCurDir(NULL);
    Colon = Path != NULL ? StrStr(Path, u":") : NULL;
  }
  *Length = Colon != NULL ? (UINTN)(Colon - Path) : 0;
  return Path;
}

// Volumes are compared by map name, not by device. Lengths must match first, so "fs1" and "fs10"
// differ although one begins the other. Two map names for the same device count as different
// volumes and take the copy path.
BOOLEAN SameVolume(const CHAR16 *A, const CHAR16 *B) {
  UINTN LengthA = 0;
  UINTN LengthB = 0;
  const CHAR16 *MapA = MapOf(A, &LengthA);
  const CHAR16 *MapB = MapOf(B, &LengthB);
  return MapA != NULL && MapB != NULL && LengthA == LengthB && StrnCompareNoCase(MapA, MapB, LengthA) == 0;
}

SHELL_STATUS ShellStatusOfMove(EFI_STATUS Status) {
  switch (Status) {
    case EFI_SECURITY_VIOLATION:
      return SHELL_SECURITY_VIOLATION;
    case EFI_WRITE_PROTECTED:
      return SHELL_WRITE_PROTECTED;
    case EFI_OUT_OF_RESOURCES:
      return SHELL_OUT_OF_RESOURCES;
    case EFI_DEVICE_ERROR:
      return SHELL_DEVICE_ERROR;
    case EFI_ACCESS_DENIED:
      return SHELL_ACCESS_DENIED;
    default:
      return SHELL_INVALID_PARAMETER;
  }
}

// Renames the open file Handle to NewName (a path from the volume root).
EFI_STATUS RenameHandle(SHELL_FILE_HANDLE Handle, const CHAR16 *NewName) {
  // The returned information is a pool buffer owned by this function, hence the PoolFree on both
  // paths.
  EFI_FILE_INFO *Old = gEfiShellProtocol->GetFileInfo(Handle);
  if (Old == NULL) {
    return EFI_DEVICE_ERROR;
  }
  // The fixed part of the structure plus the name with its terminator: "\a.txt" has 6 characters,
  // so StrSize adds 14 bytes.
  const UINTN Size = SIZE_OF_EFI_FILE_INFO + StrSize(NewName);
  EFI_FILE_INFO *New = (EFI_FILE_INFO *)PoolAllocZero(Size);
  if (New == NULL) {
    PoolFree(Old);
    return EFI_OUT_OF_RESOURCES;
  }
  // Only the fixed part is copied, which keeps the attributes and times as they were. The name
  // alone changes, and the file system takes that as a rename; a leading '\' lets it go to another
  // folder.
  MemCopy(New, Old, SIZE_OF_EFI_FILE_INFO);
  MemCopy(New->FileName, NewName, StrSize(NewName));
  // Set after the copy, which brought in the size that belonged to the old name.
  New->Size = Size;
  PoolFree(Old);
  const EFI_STATUS Status = gEfiShellProtocol->SetFileInfo(Handle, New);
  PoolFree(New);
  return Status;
}

// The path of Target from its volume's root, with a leading '\'.
CHAR16 *RootRelative(const CHAR16 *Target) {
  const CHAR16 *Colon = StrStr(Target, u":");
  // Both "fs0:\a\b" and "\a\b" give "\a\b", and "fs0:a" gives "\a". The caller frees the result.
  const CHAR16 *Rest = Colon != NULL ? Colon + 1 : Target;
  return StrJoinFormat(NULL, Rest[0] == u'\\' ? u"%s" : u"\\%s", Rest);
}

// A free name in the folder of NewName (a path from the volume root) on
// the volume of Target, as a path from the root; NULL when none is found.
CHAR16 *AsideNameFor(const CHAR16 *NewName, const CHAR16 *Target) {
  CHAR16 *Folder = Level2Dup(NewName);
  if (Folder == NULL) {
    return NULL;
  }
  // The format below puts no separator before "~mv", so Folder has to end with its '\' here:
  // "\docs\a.txt" leads to "\docs\~mv0000.tmp".
  PathDropLastElement(Folder);
  const CHAR16 *Colon = StrStr(Target, u":");
  // Counts the colon too, 4 for "fs0:\x". The map is needed only to test whether the name exists;
  // the name handed back starts at the root, as RenameHandle expects.
  const UINTN MapLength = Colon != NULL ? (UINTN)(Colon - Target + 1) : 0;
  CHAR16 *Found = NULL;
  // At most 256 names are tried, ~mv0000.tmp to ~mv00ff.tmp.
  for (UINTN Counter = 0; Counter < 0x100 && Found == NULL; Counter++) {
    CHAR16 *Candidate = StrJoinFormat(NULL, u"%s~mv%04x.tmp", Folder, Counter);
    CHAR16 *Full = Candidate != NULL ? StrJoinFormat(NULL, u"%.*s%s", MapLength, Target, Candidate) : NULL;
    if (Full != NULL && EFI_ERROR(ShellPathExists(Full))) {
      Found = Candidate;
      // Ownership passes to Found, so the cleanup below must not free this name.
      Candidate = NULL;
    }
    if (Candidate != NULL) {
      PoolFree(Candidate);
    }
    if (Full != NULL) {
      PoolFree(Full);
    } else {
      // Without memory for a name the search ends with NULL instead of trying the remaining
      // numbers.
      break;
    }
  }
  PoolFree(Folder);
  return Found;
}

// Moves within one volume; an existing target file is set aside first and
// deleted last.
EFI_STATUS MoveWithinVolume(EFI_SHELL_FILE_INFO *Entry, const CHAR16 *Target) {
  CHAR16 *NewName = RootRelative(Target);
  if (NewName == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_MEM_AVAIL, gShellLevel2HiiHandle, u"mv");
    return EFI_OUT_OF_RESOURCES;
  }
  SHELL_FILE_HANDLE Source = NULL;
  // Write access is needed because the rename sets file information. The source is opened before
  // the target is touched, so a source that cannot be opened leaves the target as it was.
  EFI_STATUS Status = ShellOpenPath(Entry->FullName, &Source, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  SHELL_FILE_HANDLE Aside = NULL;
  CHAR16 *AsideName = NULL;
  if (!EFI_ERROR(Status) && !EFI_ERROR(ShellPathIsDirectory(Target))) {
    // A folder in the way is never set aside to be deleted with all it
    // holds: only an empty one goes, and a full one makes the move fail.
    ShellRemovePath(Target);
  } else if (!EFI_ERROR(Status) && !EFI_ERROR(ShellPathExists(Target)) &&
             StrOrderNoCase(&Entry->FullName, &Target) != 0) {
    // This handle stays open past the rename, because it is what puts the old target back if the
    // source cannot take its place.
    Status = ShellOpenPath(Target, &Aside, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
    if (!EFI_ERROR(Status)) {
      AsideName = AsideNameFor(NewName, Target);
      // With no free name the target keeps its own name, and the error keeps the source from being
      // renamed below.
      Status = AsideName == NULL ? EFI_ACCESS_DENIED : RenameHandle(Aside, AsideName);
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = RenameHandle(Source, NewName);
    if (EFI_ERROR(Status) && Aside != NULL) {
      // The old target goes back where it was.
      RenameHandle(Aside, NewName);
    }
  }
  // Read while the handle is still open. RmDeleteTree needs the attributes to tell a folder from a
  // file and to refuse a read-only entry, and it opens the entry again by name, so the handle is
  // closed first.
  EFI_FILE_INFO *AsideInfo = Aside != NULL ? gEfiShellProtocol->GetFileInfo(Aside) : NULL;
  if (Aside != NULL) {
    ShellHandleClose(&Aside);
  }
  // The result of this delete does not alter Status, since the source already has its new name by
  // now.
  if (!EFI_ERROR(Status) && AsideName != NULL) {
    const CHAR16 *Colon = StrStr(Target, u":");
    // Puts the map of Target before the rooted name: "fs0:\docs\a.txt" and "\docs\~mv0000.tmp"
    // give "fs0:\docs\~mv0000.tmp".
    CHAR16 *Full = StrJoinFormat(NULL, u"%.*s%s", Colon != NULL ? (UINTN)(Colon - Target + 1) : 0, Target, AsideName);
    if (Full != NULL) {
      RmDeleteTree(Full, AsideInfo, NULL, /* Quiet */ TRUE);
      PoolFree(Full);
    }
  }
  if (AsideInfo != NULL) {
    PoolFree(AsideInfo);
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_ERR_UK, gShellLevel2HiiHandle, u"mv", Status);
  }
  if (AsideName != NULL) {
    PoolFree(AsideName);
  }
  if (Source != NULL) {
    ShellHandleClose(&Source);
  }
  PoolFree(NewName);
  return Status;
}

// Moves between volumes: the copy engine, then the source is deleted once
// the copy succeeded.
EFI_STATUS MoveAcrossVolumes(EFI_SHELL_FILE_INFO *Entry, CHAR16 *Target, BOOLEAN DestinationIsDirectory,
                             SHELL_PROMPT_RESPONSE *Slot) {
  if (!DestinationIsDirectory) {
    // Cuts the caller's buffer in place, which is why Target is not const.
    for (UINTN Length = StrLen(Target); Length > 0 && Target[Length - 1] == u'\\'; Length--) {
      Target[Length - 1] = u'\0';
    }
  }
  const SHELL_STATUS Copied = CpCopyOneFile(Entry->FullName, Target, Slot, /* Quiet */ TRUE, u"mv");
  // Every result but success returns before the delete, so an incomplete copy never costs the
  // source.
  switch (Copied) {
    case SHELL_SUCCESS:
      break;
    case SHELL_ABORTED:
      return EFI_ABORTED;
    case SHELL_ACCESS_DENIED:
      return EFI_ACCESS_DENIED;
    case SHELL_VOLUME_FULL:
      return EFI_VOLUME_FULL;
    default:
      return EFI_UNSUPPORTED;
  }
  // RmDeleteTree opens the source itself, so the handle held by the listing is given up first.
  if (Entry->Handle != NULL) {
    ShellHandleClose(&Entry->Handle);
  }
  const SHELL_STATUS Removed = RmDeleteTree(Entry->FullName, Entry->Info, NULL, /* Quiet */ TRUE);
  // When the delete fails the finished copy stays, and the move is reported as failed although the
  // target is in place.
  return Removed == SHELL_SUCCESS ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

BOOLEAN VolumeIsReadOnly(SHELL_FILE_HANDLE Handle) {
  EFI_FILE_SYSTEM_INFO *Info = Level2FsInfoGet(Handle);
  // A volume whose information cannot be read counts as writable here.
  const BOOLEAN ReadOnly = Info != NULL && Info->ReadOnly;
  if (Info != NULL) {
    PoolFree(Info);
  }
  return ReadOnly;
}

// Target is Source or lies inside it.
BOOLEAN IntoItself(const CHAR16 *Target, const CHAR16 *Source) {
  while (*Target == u'\\') {
    Target++;
  }
  // Trailing separators are left out by length only, so the string itself stays unchanged.
  UINTN Length = StrLen(Target);
  while (Length > 0 && Target[Length - 1] == u'\\') {
    Length--;
  }
  const UINTN SourceLength = StrLen(Source);
  if (Length == SourceLength && StrnCompareNoCase(Target, Source, Length) == 0) {
    return TRUE;
  }
  // The separator test keeps siblings apart: with source "fs0:\a", the target "fs0:\a\b" is inside
  // it, while "fs0:\ab" is not.
  return Length > SourceLength && StrnCompareNoCase(Target, Source, SourceLength) == 0 && Target[SourceLength] == u'\\';
}

// Resolves Destination to one full path, then handles the entries of List one by one. A refused or
// failed entry does not stop the later ones, and the last failure is the result. Only an abort, a
// user break or a lack of memory ends the loop early.
SHELL_STATUS MvMoveFileList(EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination, SHELL_PROMPT_RESPONSE *Slot) {
  const CHAR16 *Cwd = ShellQueryCurDir(NULL);
  CHAR16 *Clean = NULL;
  EFI_STATUS Cleaned = ShellDupWithoutQuotes(&Clean, Destination);
  if (EFI_ERROR(Cleaned)) {
    return Cleaned == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  // The count matters only when the destination is an existing file, which can take just one
  // source.
  UINTN Count = 0;
  for (LIST_LINK *L = GetFirstNode(&List->Link); !NodeIsListHead(&List->Link, L); L = GetNodeAfter(&List->Link, L)) {
    Count++;
  }
  CHAR16 *DestPath = NULL;
  UINT64 DestAttribute = 0;
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (Clean[0] == u'\\') {
    const CHAR16 *Colon = Cwd != NULL ? StrStr(Cwd, u":") : NULL;
    if (Colon == NULL) {
      Status = SHELL_INVALID_PARAMETER;
    } else {
      // A path from the root belongs to the current volume: in "fs0:\docs", "\new" becomes
      // "fs0:\new". It is not expanded as a pattern, so DestAttribute stays 0.
      DestPath = StrJoinFormat(NULL, u"%.*s\\%s", (UINTN)(Colon - Cwd + 1), Cwd, Clean + 1);
    }
  } else {
    EFI_SHELL_FILE_INFO *Matches = NULL;
    ShellGlobOpen(Clean, EFI_FILE_MODE_READ, &Matches);
    // No match means a new name. With a map it is used as given, otherwise it is placed under the
    // current directory.
    if (Matches == NULL || IsListEmpty(&Matches->Link)) {
      if (StrStr(Clean, u":") != NULL) {
        DestPath = Level2Dup(Clean);
      } else if (Cwd == NULL) {
        ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_CWD, gShellLevel2HiiHandle, u"mv");
        Status = SHELL_INVALID_PARAMETER;
      } else {
        DestPath = StrJoinFormat(NULL, u"%s\\%s", Cwd, Clean);
      }
    } else if (GetNodeAfter(&Matches->Link, GetFirstNode(&Matches->Link)) != &Matches->Link) {
      // The node after the first is not the list head, so the pattern matched more than one entry.
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_AMBIGUOUS, gShellLevel2HiiHandle, u"mv", Clean);
      Status = SHELL_INVALID_PARAMETER;
    } else {
      EFI_SHELL_FILE_INFO *Match = BASE_CR(GetFirstNode(&Matches->Link), EFI_SHELL_FILE_INFO, Link);
      // Kept in a local because Matches is closed before the moves begin, while the read-only test
      // for each source still needs it.
      DestAttribute = Match->Info != NULL ? Match->Info->Attribute : 0;
      if ((DestAttribute & EFI_FILE_DIRECTORY) != 0 || Count == 1) {
        // The '\' is added for a file as well, so "fs0:\b.txt" becomes "fs0:\b.txt\". It is cut
        // off again when the target name of a non-folder is built.
        DestPath = StrJoinFormat(NULL, u"%s\\", Match->FullName);
      } else {
        ShellPrintHiiAt(-1, -1, NULL, STR_MV_DEST_FILE, gShellLevel2HiiHandle, u"mv", Clean);
        Status = SHELL_INVALID_PARAMETER;
      }
    }
    if (Matches != NULL) {
      ShellGlobClose(&Matches);
    }
  }
  PoolFree(Clean);
  if (Status != SHELL_SUCCESS) {
    if (DestPath != NULL) {
      PoolFree(DestPath);
    }
    return Status;
  }
  // Status is still success here, so a missing path can only mean that an allocation failed.
  if (DestPath == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  PathCanonicalize(DestPath);
  // Decided once, before anything moves, and applied to all entries of this list.
  const BOOLEAN DestinationIsDirectory = PathIsDirectory(DestPath);
  for (LIST_LINK *L = GetFirstNode(&List->Link); !NodeIsListHead(&List->Link, L) && !ShellBreakRequested();
       L = GetNodeAfter(&List->Link, L)) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(L, EFI_SHELL_FILE_INFO, Link);
    if (Level2IsDotName(Entry->FileName)) {
      continue;
    }
    CHAR16 *Target = NULL;
    if (DestinationIsDirectory) {
      const UINTN Length = StrLen(DestPath);
      // Prevents a doubled separator: "fs0:\docs\" and "a.txt" are joined directly, "fs0:\docs"
      // gets a '\' between.
      const BOOLEAN Seam = (Length != 0 && DestPath[Length - 1] == u'\\') || Entry->FileName[0] == u'\\';
      Target = StrJoinFormat(NULL, Seam ? u"%s%s" : u"%s\\%s", DestPath, Entry->FileName);
    } else {
      // A new name, or the one file named, never a folder: no separator
      // may end it.
      Target = Level2Dup(DestPath);
      for (UINTN Length = Target != NULL ? StrLen(Target) : 0; Length > 0 && Target[Length - 1] == u'\\'; Length--) {
        Target[Length - 1] = u'\0';
      }
    }
    if (Target == NULL) {
      Status = SHELL_OUT_OF_RESOURCES;
      break;
    }
    const BOOLEAN Directory = Entry->Info != NULL && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    // Sources are listed for reading, so a read-only volume shows in its
    // information rather than in the open status.
    const BOOLEAN ReadOnly = (Entry->Info != NULL && (Entry->Info->Attribute & EFI_FILE_READ_ONLY) != 0) ||
                             (DestAttribute & EFI_FILE_READ_ONLY) != 0 || Entry->Status == EFI_WRITE_PROTECTED ||
                             VolumeIsReadOnly(Entry->Handle);
    // Moving a folder that holds the current directory would leave the shell in a path that is
    // gone. All refusals come before the overwrite question, so nobody is asked about a move that
    // will not happen.
    if (Directory && Level2CwdInside(Entry->FullName)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_MV_INV_CWD, gShellLevel2HiiHandle);
      Status = SHELL_INVALID_PARAMETER;
    } else if (ReadOnly) {
      ShellPrintHiiAt(-1, -1, NULL, STR_MV_INV_RO, gShellLevel2HiiHandle, Entry->FullName);
      Status = SHELL_INVALID_PARAMETER;
    } else if (IntoItself(Target, Entry->FullName)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_MV_INV_SUB, gShellLevel2HiiHandle);
      Status = SHELL_INVALID_PARAMETER;
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_MV_OUTPUT, gShellLevel2HiiHandle, Entry->FullName, Target);
      SHELL_STATUS Asked = SHELL_SUCCESS;
      // The question is asked only for an existing target and only until "all" has been answered.
      if (!EFI_ERROR(ShellPathExists(Target)) && *Slot != ShellPromptResponseAll) {
        if (*Slot == ShellPromptResponseCancel) {
          Asked = SHELL_ABORTED;
        } else {
          VOID *Response = NULL;
          ShellPromptAnswerHii(ShellPromptYesNoAllCancel, STR_GEN_DEST_EXIST_OVR, gShellLevel2HiiHandle, &Response);
          // A prompt that yields no answer counts as quit, which ends in the abort branch below,
          // so silence never overwrites.
          const UINT32 Answer = Response != NULL ? *(UINT32 *)Response : (UINT32)ShellPromptResponseQuit;
          if (Response != NULL) {
            PoolFree(Response);
          }
          if (Answer == ShellPromptResponseNo) {
            // Neither success nor abort: this entry is skipped, Status stays as it was and the
            // loop goes on.
            Asked = SHELL_NOT_READY;
          } else if (Answer == ShellPromptResponseAll || Answer == ShellPromptResponseCancel) {
            *Slot = (SHELL_PROMPT_RESPONSE)Answer;
            // These two answers are also stored in Slot and so outlive this entry, while yes and
            // no apply to it alone.
            Asked = Answer == ShellPromptResponseAll ? SHELL_SUCCESS : SHELL_ABORTED;
          } else if (Answer != ShellPromptResponseYes) {
            Asked = SHELL_ABORTED;
          }
        }
      }
      if (Asked == SHELL_ABORTED) {
        // This return bypasses the cleanup at the end of the loop and function, so both strings
        // are freed here.
        PoolFree(Target);
        PoolFree(DestPath);
        return SHELL_ABORTED;
      }
      if (Asked == SHELL_SUCCESS) {
        const EFI_STATUS Moved = SameVolume(Entry->FullName, Target)
                                     ? MoveWithinVolume(Entry, Target)
                                     : MoveAcrossVolumes(Entry, Target, DestinationIsDirectory, Slot);
        if (EFI_ERROR(Moved)) {
          Status = ShellStatusOfMove(Moved);
        } else {
          ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OK, gShellLevel2HiiHandle);
        }
      }
    }
    PoolFree(Target);
  }
  PoolFree(DestPath);
  return Status;
}

}  // namespace

// Word 0 is the command itself, so "mv a" counts 2 words and moves into the current directory. The
// first failure from the lists is kept as the result, and a user break overrides it.
SHELL_STATUS EFIAPI MvCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"mv", kMvOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  const UINTN Count = ShellArgsPositionalCount(Package);
  // Starts at a value that is no answer, meaning nothing has been decided yet. It lives outside
  // the source loop so that a standing answer reaches later sources.
  SHELL_PROMPT_RESPONSE Slot = ShellPromptResponseMax;
  if (Count < 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"mv");
    Status = SHELL_INVALID_PARAMETER;
  } else {
    const CHAR16 *Cwd = ShellQueryCurDir(NULL);
    CHAR16 *Here = Count == 2 && Cwd != NULL ? StrJoinFormat(NULL, u"%s\\", Cwd) : NULL;
    const CHAR16 *Destination = Count == 2 ? Here : ShellArgsPositional(Package, Count - 1);
    // Here is NULL both without a current directory and after a failed allocation; testing Cwd
    // first gives each its own message.
    if (Count == 2 && Cwd == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_CWD, gShellLevel2HiiHandle, u"mv");
      Status = SHELL_INVALID_PARAMETER;
    } else if (Destination == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_MEM, gShellLevel2HiiHandle, u"mv");
      Status = SHELL_OUT_OF_RESOURCES;
    } else {
      // The end of the sources, exclusive. For "mv a b dir" Count is 4 and Last is 3, so words 1
      // and 2 are moved; for "mv a" Last is 2 and word 1 is moved.
      const UINTN Last = Count == 2 ? 2 : Count - 1;
      for (UINTN Index = 1; Index < Last && !ShellBreakRequested(); Index++) {
        const CHAR16 *Source = ShellArgsPositional(Package, Index);
        // Opened for reading: a read-only source is then refused by name.
        EFI_SHELL_FILE_INFO *List = NULL;
        if (EFI_ERROR(ShellGlobOpen(Source, EFI_FILE_MODE_READ, &List)) || List == NULL || IsListEmpty(&List->Link)) {
          ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_NF, gShellLevel2HiiHandle, u"mv", Source);
          // The sources that follow are still tried.
          Status = SHELL_NOT_FOUND;
        } else {
          const SHELL_STATUS Moved = MvMoveFileList(List, Destination, &Slot);
          if (Status == SHELL_SUCCESS) {
            Status = Moved;
          }
          if (Moved == SHELL_ABORTED) {
            // The break skips the close below, so the list is released here.
            ShellGlobClose(&List);
            break;
          }
        }
        // A failed close is reported only when nothing has failed before, which keeps the earlier
        // error as the result.
        if (List != NULL && EFI_ERROR(ShellGlobClose(&List)) && Status == SHELL_SUCCESS) {
          ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_ERROR, gShellLevel2HiiHandle, u"mv", Source, EFI_ACCESS_DENIED);
          Status = SHELL_ACCESS_DENIED;
        }
      }
    }
    if (Here != NULL) {
      PoolFree(Here);
    }
  }
  ShellArgsFree(Package);
  return ShellBreakRequested() ? SHELL_ABORTED : Status;
}
