// Running ".nsh" scripts: the file is read whole into the lines of a
// SHELL_SCRIPT, the script is pushed on the command library's script stack,
// and its lines run one after another through the dispatcher, each with the
// positional arguments %0 to %9 replaced first.
//
// The control commands (for, endfor, if, else, endif, goto) steer a running
// script only by moving its CurrentLine: when the line that ran left
// CurrentLine pointing elsewhere, the runner goes on from there without
// advancing; otherwise it advances and sets RestartPending on the line it
// reaches. Past the last line CurrentLine is NULL (a command may also leave
// the list head there, which reads the same).
//
// A script stops after a line whose result is an error, after a line run
// while an exit became pending, and after the line during which the user
// asked for a break (ExecutionBreak); a break also stops every script that
// called it. A script-only exit ("exit /b") stops only the innermost
// script: its code goes into "lasterror" and the exit request is withdrawn.
// Echo is shell-wide; the outermost script's end puts back the echo state
// from before it.
//
// No line is ever run cut: a line longer than the line limit, or one that
// grows past it when its arguments are replaced, is refused with a script
// error naming its line number, and the script stops there as it does after
// a failing line.
#pragma once

#include <Library/BaseLib.h>
#include <Protocol/ShellParameters.h>
#include <Uefi.h>

// The characters of one line the runner takes, and the size in bytes of
// each of its two work buffers (the limit and the terminator).
inline constexpr UINTN kShellScriptLineLimit = 7999;
inline constexpr UINTN kShellScriptBufferSize = (kShellScriptLineLimit + 1) * sizeof(CHAR16);
static_assert(kShellScriptBufferSize == 16000);

// The most scripts that run nested inside one another. Every level holds
// the frames of a line's whole road (runner, dispatcher, runner again) on
// the one stack the firmware gives the Shell, about 1.2 KiB in the X64
// build and 0.6 KiB in IA32; firmware of the QEMU class gives 128 KiB for
// everything, so this many levels take under a third of it and leave the
// rest to the firmware below the Shell and to the innermost line's own
// command or application.
inline constexpr UINTN kShellScriptNestingLimit = 32;

// What the runner uses of the running shell. Every member may be NULL: a
// missing service does nothing, except RunLine, without which no script
// runs (EFI_NOT_READY).
typedef struct {
  // Runs one command line through the dispatcher (ShellRunLine).
  EFI_STATUS (*RunLine)(const CHAR16 *CmdLine, EFI_STATUS *CommandStatus);
  // The shell's own setter, which the read-only names do not stop
  // (ShellInternalSetEnv); used for "lasterror" and "debuglasterror".
  EFI_STATUS (*SetEnv)(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);
  // Prints the main loop's prompt, before an echoed line.
  VOID (*PrintPrompt)(VOID);
  // Reports a line the runner refused, as the dispatcher reports a failing
  // script line ("Script Error Status: %r (line number %d)").
  VOID (*ReportLineError)(EFI_STATUS Status, UINTN LineNumber);
  // The head of the shell's handed-out buffer list, which is scoped to each
  // line, and the routine that frees the line's buffers and puts a saved
  // head back (ShellBufferListRestore). Both or neither.
  LIST_LINK *HandedOutBuffers;
  VOID (*BufferListRestore)(LIST_LINK *SavedHead);
} SHELL_SCRIPT_SERVICES;

// Copies *Services; NULL unbinds every service.
VOID ShellScriptBind(const SHELL_SCRIPT_SERVICES *Services);

// Runs the script file ScriptPath (the path it is known by, absolute when
// it could be made so). CmdLine is the whole line that named the script:
// its words, split without removing quotes, become the positional
// arguments and, while the script runs, the words of Parameters (the
// shell's parameters instance), which get their old words back afterwards.
//   EFI_INVALID_PARAMETER  ScriptPath is not an existing file, or
//                          Parameters is NULL (also an assertion)
//   EFI_NOT_READY          no RunLine service is bound
//   EFI_OUT_OF_RESOURCES   the script could not be built, or
//                          kShellScriptNestingLimit scripts are running
//                          already; nothing ran
//   other errors           the split of CmdLine, or opening or reading
//                          the file; nothing ran
//   EFI_SUCCESS            the script ran, also when a line failed or was
//                          refused (that line has been reported)
EFI_STATUS ShellRunScript(const CHAR16 *ScriptPath, const CHAR16 *CmdLine,
                          EFI_SHELL_PARAMETERS_PROTOCOL *Parameters);

// Prepares one script line for running, in the runner's two buffers of
// kShellScriptBufferSize bytes: Line receives the text, Scratch is work
// space. '^' before ':' is dropped, "^#" is kept as a pair and the first
// other '#' ends the line; then, for n from min(Argc, 10) - 1 down to 0,
// every "%n" becomes Argv[n] (a reference after '^' too), and every "%1" to
// "%9" still left becomes two double quotes. Argv may be NULL (no
// replacement of arguments; the missing ones still become quotes).
//   EFI_BAD_BUFFER_SIZE   Text is longer than kShellScriptLineLimit, or a
//                         replacement would make the line longer
//   EFI_OUT_OF_RESOURCES  a replacement could not get its memory
//   EFI_INVALID_PARAMETER Text, Line or Scratch NULL
// On failure Line holds no part of a line that could be run (it is empty).
EFI_STATUS ShellScriptPrepareLine(const CHAR16 *Text, CHAR16 *const *Argv, UINTN Argc, CHAR16 *Line,
                                  CHAR16 *Scratch);
