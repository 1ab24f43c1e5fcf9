// The pipe runner. One record on the shell's list of pipes carries the two
// ends while the sides of one '|' run:
//
//   left side runs    SplitStdInput = the input of the whole line (or NULL)
//                     SplitStdOut   = a new memory file
//   right side runs   SplitStdInput = that memory file, from its start
//                     SplitStdOut   = NULL
//
// A right side with another '|' comes back here through the dispatcher,
// with the memory file as its input, so "a | b | c" chains left to right.
// A pipe line met while the innermost record still collects output would
// need its output in two places; it is refused before anything is made.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>

#include "../Expand/ShellExpand.h"
#include "../StdFiles/ShellStdFiles.h"
#include "ShellRedirectInternal.h"

namespace {

// A new pool copy of Count characters at From.
CHAR16 *CopyOf(const CHAR16 *From, UINTN Count) {
  CHAR16 *Copy = (CHAR16 *)PoolAlloc((Count + 1) * sizeof(CHAR16));
  if (Copy != NULL) {
    MemCopy(Copy, From, Count * sizeof(CHAR16));
    Copy[Count] = 0;
  }
  return Copy;
}

BOOLEAN IsBlankText(const CHAR16 *Text) {
  for (; *Text != 0; Text++) {
    if (*Text != u' ' && *Text != u'\t') {
      return FALSE;
    }
  }
  return TRUE;
}

struct Sides {
  CHAR16 *Left;
  CHAR16 *Right;
  BOOLEAN Ascii;
};

VOID FreeSides(Sides &Cut) {
  if (Cut.Left != NULL) {
    PoolFree(Cut.Left);
  }
  if (Cut.Right != NULL) {
    PoolFree(Cut.Right);
  }
}

// Cuts Line at its first pipe. "|a" followed by a blank or the end makes
// the pipe carry ASCII text.
EFI_STATUS CutAtPipe(const CHAR16 *Line, Sides &Cut) {
  MemZero(&Cut, sizeof(Cut));
  const CHAR16 *Bar = ShellFindPipe(Line);
  if (Bar == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Right = Bar + 1;
  if (Right[0] == u'a' && (Right[1] == u' ' || Right[1] == 0)) {
    Cut.Ascii = TRUE;
    Right++;
    while (*Right == u' ') {
      Right++;
    }
  }
  Cut.Left = CopyOf(Line, (UINTN)(Bar - Line));
  Cut.Right = CopyOf(Right, StrLen(Right));
  if (Cut.Left == NULL || Cut.Right == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (IsBlankText(Cut.Left) || IsBlankText(Cut.Right)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

VOID CloseEnd(SHELL_FILE_HANDLE End) {
  if (End != NULL) {
    gEfiShellProtocol->CloseFile(End);
  }
}

}  // namespace

EFI_STATUS ShellRunPipe(const CHAR16 *Line) {
  if (Line == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *List = gShellRedirectServices.SplitList;
  if (gShellRedirectServices.RunLine == NULL || List == NULL || gEfiShellProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  SPLIT_LIST *Outer = RedirectInnermostPipe();
  if (Outer != NULL && Outer->SplitStdOut != NULL) {
    return EFI_UNSUPPORTED;
  }
  SHELL_FILE_HANDLE StdIn = Outer != NULL ? Outer->SplitStdInput : NULL;

  Sides Cut;
  EFI_STATUS Status = CutAtPipe(Line, Cut);
  if (EFI_ERROR(Status)) {
    FreeSides(Cut);
    return Status;
  }
  SPLIT_LIST *Split = (SPLIT_LIST *)PoolAllocZero(sizeof(SPLIT_LIST));
  EFI_FILE_PROTOCOL *Memory = Split != NULL ? ShellMemoryFileCreate(!Cut.Ascii) : NULL;
  if (Memory == NULL) {
    if (Split != NULL) {
      PoolFree(Split);
    }
    FreeSides(Cut);
    return EFI_OUT_OF_RESOURCES;
  }
  Split->SplitStdInput = StdIn;
  Split->SplitStdOut = Memory;
  LinkAtListFront(List, &Split->Link);

  Status = gShellRedirectServices.RunLine(Cut.Left, NULL, /* Expanded */ TRUE);

  // The ends turn: what the left side wrote is what the right side reads.
  SHELL_FILE_HANDLE OldInput = Split->SplitStdInput;
  Split->SplitStdInput = Memory;
  Split->SplitStdOut = OldInput != StdIn ? OldInput : NULL;
  gEfiShellProtocol->SetFilePosition(Memory, 0);

  if (!EFI_ERROR(Status)) {
    Status = gShellRedirectServices.RunLine(Cut.Right, NULL, /* Expanded */ TRUE);
  }

  UnlinkListEntry(&Split->Link);
  CloseEnd(Split->SplitStdOut);
  CloseEnd(Split->SplitStdInput);
  PoolFree(Split);
  FreeSides(Cut);
  return Status;
}
