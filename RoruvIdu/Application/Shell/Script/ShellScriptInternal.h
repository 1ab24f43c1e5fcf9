// What the runner's files share.
#pragma once

#include <Library/ShellCommandLib.h>

#include "ShellScript.h"

extern SHELL_SCRIPT_SERVICES gShellScriptServices;

// A new record for the script at ScriptPath: its name, and Argv from the
// words of Parameters (entry 0 the name, entries 1 to 9 copies of words 1
// to 9), with empty lists. NULL when memory runs out (nothing kept).
SHELL_SCRIPT *ShellScriptCreate(const CHAR16 *ScriptPath, const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters);

// Reads the file at Handle to its end into Script's lines. Every line read
// counts for the line numbers; empty lines and lines that begin with '#'
// are not kept. A line longer than the line limit is kept cut just past
// the limit, so that the runner refuses it when it gets there.
//   EFI_OUT_OF_RESOURCES  a line could not be kept
//   other errors          the file could not be read
// On failure the lines read so far stay with Script, which the caller frees.
EFI_STATUS ShellScriptReadLines(SHELL_FILE_HANDLE Handle, SHELL_SCRIPT *Script);
