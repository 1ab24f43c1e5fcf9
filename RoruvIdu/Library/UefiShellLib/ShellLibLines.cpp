// The handle operations of the shell library over whichever shell is
// bound, the older shell's file lists, reading text lines from files, and
// the growing string append.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>

#include "ShellLibInternal.h"

// Forwards handle work to the routines in gShellFileOps, so the same calls serve either shell, and
// builds text-line reading, the older shell's file lists and a growing string append beside it. An
// empty table slot means no shell is bound and yields EFI_UNSUPPORTED, or NULL for the file info.
// The line reader steps through these wrappers one character at a time and relies on the file
// position to retry a line. The lists made by ShellGlobOpenOld own their strings, info and
// handles, which ShellFileListFreeEntries gives back.
EFI_STATUS ShellHandleRead(SHELL_FILE_HANDLE FileHandle, UINTN *Size, VOID *Buffer) {
  return gShellFileOps.ReadFile != NULL ? gShellFileOps.ReadFile(FileHandle, Size, Buffer) : EFI_UNSUPPORTED;
}
EFI_STATUS ShellHandleWrite(SHELL_FILE_HANDLE FileHandle, UINTN *Size, VOID *Buffer) {
  return gShellFileOps.WriteFile != NULL ? gShellFileOps.WriteFile(FileHandle, Size, Buffer) : EFI_UNSUPPORTED;
}
// Takes the handle by address and clears it whatever the close returns, so the caller cannot use
// it again.
EFI_STATUS ShellHandleClose(SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = gShellFileOps.CloseFile != NULL ? gShellFileOps.CloseFile(*FileHandle) : EFI_UNSUPPORTED;
  *FileHandle = NULL;
  return Status;
}
// As with closing, the handle is cleared even when the delete fails.
EFI_STATUS ShellHandleDelete(SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = gShellFileOps.DeleteFile != NULL ? gShellFileOps.DeleteFile(*FileHandle) : EFI_UNSUPPORTED;
  *FileHandle = NULL;
  return Status;
}
EFI_FILE_INFO *ShellHandleInfo(SHELL_FILE_HANDLE FileHandle) {
  return gShellFileOps.GetFileInfo != NULL ? gShellFileOps.GetFileInfo(FileHandle) : NULL;
}
EFI_STATUS ShellHandleSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
  return gShellFileOps.GetFileSize != NULL ? gShellFileOps.GetFileSize(FileHandle, Size) : EFI_UNSUPPORTED;
}
EFI_STATUS ShellHandleRewind(SHELL_FILE_HANDLE FileHandle) {
  return gShellFileOps.SetFilePosition != NULL ? gShellFileOps.SetFilePosition(FileHandle, 0) : EFI_UNSUPPORTED;
}
EFI_STATUS ShellHandleGetPosition(SHELL_FILE_HANDLE FileHandle, UINT64 *Position) {
  return gShellFileOps.GetFilePosition != NULL ? gShellFileOps.GetFilePosition(FileHandle, Position)
                                               : EFI_UNSUPPORTED;
}
EFI_STATUS ShellHandleSetPosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position) {
  return gShellFileOps.SetFilePosition != NULL ? gShellFileOps.SetFilePosition(FileHandle, Position)
                                               : EFI_UNSUPPORTED;
}

// Empties the list but leaves the head, which belongs to the caller. Members are tested for NULL
// because ShellGlobOpenOld also passes entries that were only partly filled.
VOID ShellFileListFreeEntries(EFI_SHELL_FILE_INFO *ListHead) {
  while (!IsListEmpty(&ListHead->Link)) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(GetFirstNode(&ListHead->Link), EFI_SHELL_FILE_INFO, Link);
    UnlinkListEntry(&Entry->Link);
    if (Entry->Handle != NULL) {
      ShellHandleClose(&Entry->Handle);
    }
    if (Entry->FullName != NULL) {
      PoolFree((VOID *)Entry->FullName);
    }
    if (Entry->FileName != NULL) {
      PoolFree((VOID *)Entry->FileName);
    }
    if (Entry->Info != NULL) {
      PoolFree(Entry->Info);
    }
    PoolFree(Entry);
  }
}

// The older shell's list for Pattern, copied into entries of this
// revision's form; the older list is freed through its shell.
EFI_STATUS ShellGlobOpenOld(const CHAR16 *Pattern, EFI_SHELL_FILE_INFO *ListHead) {
  LIST_LINK Old;
  InitEmptyList(&Old);
  EFI_STATUS Status = mEfiShellEnvironment2->FileMetaArg((CHAR16 *)Pattern, &Old);
  for (LIST_LINK *L = GetFirstNode(&Old); !EFI_ERROR(Status) && !NodeIsListHead(&Old, L); L = GetNodeAfter(&Old, L)) {
    SHELL_OLD_FILE_ARG *Arg = BASE_CR(L, SHELL_OLD_FILE_ARG, Link);
    // BASE_CR merely computes an address from the link, so the signature is what shows that the
    // node really is such an entry.
    if (Arg->Signature != SHELL_OLD_FILE_ARG_SIGNATURE) {
      DEBUG((DEBUG_ERROR, "CR has Bad Signature\n"));
      Status = EFI_VOLUME_CORRUPTED;
      break;
    }
    // Files the older shell could not open are left out without failing the search.
    if (EFI_ERROR(Arg->Status)) {
      continue;
    }
    if (Arg->FullName == NULL || Arg->FileName == NULL || Arg->Info == NULL) {
      Status = EFI_VOLUME_CORRUPTED;
      break;
    }
    EFI_SHELL_FILE_INFO *Entry = (EFI_SHELL_FILE_INFO *)PoolAllocZero(sizeof(EFI_SHELL_FILE_INFO));
    if (Entry != NULL) {
      Entry->FullName = (CHAR16 *)PoolAllocCopy(StrSize(Arg->FullName), Arg->FullName);
      Entry->FileName = (CHAR16 *)PoolAllocCopy(StrSize(Arg->FileName), Arg->FileName);
      // The size comes from the record itself, because EFI_FILE_INFO ends in a file name of
      // varying length.
      Entry->Info = (EFI_FILE_INFO *)PoolAllocCopy((UINTN)Arg->Info->Size, Arg->Info);
    }
    if (Entry == NULL || Entry->FullName == NULL || Entry->FileName == NULL || Entry->Info == NULL) {
      if (Entry != NULL) {
        // Linking the incomplete entry lets the call below free its finished parts along with the
        // rest. Its Handle is still NULL, so the older shell's handle is not closed here.
        LinkAtListBack(&ListHead->Link, &Entry->Link);
      }
      ShellFileListFreeEntries(ListHead);
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Entry->Status = Arg->Status;
    Entry->Handle = Arg->Handle;
    // The handle now belongs to the new entry; clearing it keeps the older list from holding it
    // too when that list is freed.
    Arg->Handle = NULL;
    LinkAtListBack(&ListHead->Link, &Entry->Link);
  }
  mEfiShellEnvironment2->FreeFileList(&Old);
  return Status;
}

// Reads up to a newline and returns the text without it. *Size is in bytes, terminator included.
// At position 0 the encoding is detected and stored in *Ascii; at other positions *Ascii is read,
// so the caller must keep it between lines. EFI_END_OF_FILE can come with text, when the last line
// has no newline.
EFI_STATUS ShellFileHandleReadLine(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *Size, BOOLEAN Truncate,
                                   BOOLEAN *Ascii) {
  if (Handle == NULL || Size == NULL || Ascii == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Buffer == NULL) {
    ASSERT(*Size == 0);
    if (*Size != 0) {
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size >= sizeof(CHAR16)) {
    *Buffer = 0;
  }
  UINT64 Start = 0;
  EFI_STATUS Status = ShellHandleGetPosition(Handle, &Start);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Start == 0) {
    CHAR16 Mark = 0;
    UINTN MarkSize = sizeof(Mark);
    // A file that cannot be read is an error for the caller, not a halt.
    Status = ShellHandleRead(Handle, &MarkSize, &Mark);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (MarkSize == sizeof(Mark) && Mark == 0xFEFF) {
      *Ascii = FALSE;
      // A retry must return to just after the mark, not to 0.
      Start = sizeof(Mark);
    } else {
      *Ascii = TRUE;
      ShellHandleSetPosition(Handle, 0);
    }
  }
  UINTN Count = 0;
  EFI_STATUS Result = EFI_SUCCESS;
  for (;;) {
    // C is cleared for each round because an ASCII read fills just one of its two bytes.
    CHAR16 C = 0;
    UINTN CharSize = *Ascii ? 1 : sizeof(CHAR16);
    Status = ShellHandleRead(Handle, &CharSize, &C);
    if (EFI_ERROR(Status)) {
      // A file that fails half way is an error, not a shorter file.
      Result = Status;
      break;
    }
    if (CharSize == 0) {
      Result = EFI_END_OF_FILE;
      break;
    }
    if (C == u'\n') {
      break;
    }
    // Room is needed for this character and a terminator: with a *Size of 4, the first fits and
    // the second does not. Counting goes on regardless, so the full length is known at the end.
    if ((Count + 2) * sizeof(CHAR16) <= *Size && Buffer != NULL) {
      Buffer[Count] = C;
      Buffer[Count + 1] = 0;
    }
    Count++;
  }
  // For a line of two characters 6 bytes are needed. The size includes a trailing carriage return,
  // which is stripped only once the line fits. Without Truncate the position goes back so a larger
  // buffer can read the same line; with it, the next call starts on the following line.
  if ((Count + 1) * sizeof(CHAR16) > *Size) {
    *Size = (Count + 1) * sizeof(CHAR16);
    if (!Truncate) {
      ShellHandleSetPosition(Handle, Start);
    } else {
      DEBUG((DEBUG_WARN, "The line was truncated in ShellFileHandleReadLine"));
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  while (Count > 0 && Buffer != NULL && Buffer[Count - 1] == u'\r') {
    Buffer[--Count] = 0;
  }
  return Result;
}

// Reads the line twice, first with no buffer to learn its size, then into a pool string the caller
// frees. The first pass ends in EFI_BUFFER_TOO_SMALL even for an empty line, since the terminator
// needs 2 bytes. An empty line comes back as an empty string, while NULL means the end of the file
// or a failure.
CHAR16 *ShellFileHandleReadLineAlloc(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii) {
  UINTN Size = 0;
  EFI_STATUS Status = ShellFileHandleReadLine(Handle, NULL, &Size, FALSE, Ascii);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  if (Size < sizeof(CHAR16)) {
    Size = sizeof(CHAR16);
  }
  PoolPtr<CHAR16> Line((CHAR16 *)PoolAllocZero(Size));
  if (Line.Get() == NULL) {
    return NULL;
  }
  Status = ShellFileHandleReadLine(Handle, Line.Get(), &Size, FALSE, Ascii);
  if ((Status == EFI_END_OF_FILE && Line[0] == 0) || (EFI_ERROR(Status) && Status != EFI_END_OF_FILE)) {
    return NULL;
  }
  return Line.Release();
}

// Appends up to Count characters of Source, or the whole of it when Count is 0. *CurrentSize is
// the buffer's size in bytes, and 0 there means no buffer yet, so the old pointer is ignored. A
// non-NULL *Destination requires CurrentSize.
CHAR16 *StrnCatRealloc(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source, UINTN Count) {
  ASSERT(Destination != NULL);
  if (Destination == NULL) {
    return NULL;
  }
  if (Source == NULL) {
    return *Destination;
  }
  if (CurrentSize != NULL && *CurrentSize == 0) {
    *Destination = NULL;
  }
  UINTN Have = *Destination != NULL ? StrSize(*Destination) : 0;
  if (*Destination != NULL) {
    ASSERT(CurrentSize != NULL && Have <= *CurrentSize);
    if (CurrentSize == NULL || Have > *CurrentSize) {
      return NULL;
    }
  }
  UINTN SourceLength = StrLen(Source);
  if (Count == 0 || Count > SourceLength) {
    Count = SourceLength;
  }
  UINTN Needed = (Have != 0 ? Have : sizeof(CHAR16)) + Count * sizeof(CHAR16);
  if (CurrentSize != NULL) {
    UINTN NewSize = *CurrentSize;
    while (NewSize < Needed) {
      // Grows past the need so that later appends may fit. Adding "abc" to nothing needs 8 bytes
      // and gets 26. The extra character keeps the step above zero when Source is empty, so the
      // loop ends.
      NewSize += 4 * Count * sizeof(CHAR16) + sizeof(CHAR16);
    }
    if (NewSize != *CurrentSize || *Destination == NULL) {
      CHAR16 *Grown = *Destination != NULL ? (CHAR16 *)PoolRealloc(*CurrentSize, NewSize, *Destination)
                                           : (CHAR16 *)PoolAllocZero(NewSize);
      if (Grown == NULL) {
        return NULL;
      }
      *Destination = Grown;
      *CurrentSize = NewSize;
    }
  } else {
    // Without a size the destination is new.
    *Destination = (CHAR16 *)PoolAllocZero(Count * sizeof(CHAR16) + sizeof(CHAR16));
    if (*Destination == NULL) {
      return NULL;
    }
    Needed = Count * sizeof(CHAR16) + sizeof(CHAR16);
  }
  // The limit is in characters, hence the division: 26 bytes allow 13, terminator included.
  StrnAppendS(*Destination, (CurrentSize != NULL ? *CurrentSize : Needed) / sizeof(CHAR16), Source, Count);
  return *Destination;
}
