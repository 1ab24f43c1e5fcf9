// What the files of redirection share: the bound services and the plan of
// one line's redirections, computed from the text alone before anything is
// opened.
#pragma once

#include "ShellRedirect.h"

extern SHELL_REDIRECT_SERVICES gShellRedirectServices;

// Prints one of the shell's texts through the bound printer, if any.
VOID RedirectPrint(EFI_STRING_ID Id);

// The first record of the list of pipes, or NULL when no pipe is active.
SPLIT_LIST *RedirectInnermostPipe(VOID);

// One stream's targets as the line names them. File and Var point into the
// plan's copy of the line; NULL when not named.
typedef struct {
  CHAR16 *File;
  CHAR16 *Var;
  BOOLEAN Append;
  BOOLEAN Ascii;
} SHELL_REDIRECT_STREAM;

typedef struct {
  CHAR16 *Copy;  // pool; every name points into it
  SHELL_REDIRECT_STREAM Err;
  SHELL_REDIRECT_STREAM Out;
  SHELL_REDIRECT_STREAM In;
} SHELL_REDIRECT_PLAN;

// Finds the operators of Line, cuts Line at the blank before the first of
// them, and cuts the target names out of a copy of the uncut line into
// *Plan (zeroed first). Operators inside double quotes are not found.
//   EFI_SUCCESS            *Plan holds the targets (none when no operator)
//   EFI_NOT_FOUND          an operator appears twice
//   EFI_INVALID_PARAMETER  a target named by two operators, an empty or
//                          unclosed target name, or a line past the string
//                          limit
//   EFI_OUT_OF_RESOURCES   no copy
// Plan->Copy is set whenever the copy was made, error or not; free it with
// RedirectPlanFree.
EFI_STATUS RedirectParse(CHAR16 *Line, SHELL_REDIRECT_PLAN *Plan);
VOID RedirectPlanFree(SHELL_REDIRECT_PLAN *Plan);

// What an existing file holds at its start, for the append checks.
enum class RedirectFileKind : UINT8 { Missing, Empty, Tagged, Untagged };
// Opens Name for reading through gEfiShellProtocol, reads its first two
// bytes from position 0 and closes it. A file that cannot be found is
// Missing (EFI_SUCCESS); another open error is returned.
EFI_STATUS RedirectFileKindOf(const CHAR16 *Name, RedirectFileKind *Kind);
