// The objects that can stand behind a program's standard handles: the
// constant console and null files, the in-memory file of a pipe, the file
// over a shell variable, the ASCII wrapper of a redirection target, and the
// simple-text interfaces over a file that take the place of the system
// table's consoles while a redirection is in force.
//
// Every file object answers as an EFI_FILE_PROTOCOL of revision 0x10000. A
// refused member answers EFI_UNSUPPORTED or EFI_NOT_FOUND and prints
// nothing. Bad arguments (NULL sizes or buffers) give EFI_INVALID_PARAMETER.
#pragma once

#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
#include <ShellBase.h>
#include <Uefi.h>

// The constant files of a root shell. They live in the image's data and are
// never freed: Close and Delete do nothing.
//   ShellStdInFile   Read is one line of the console line editor
//   ShellStdOutFile  Write goes to the system table's ConOut, a leading
//                    0xFEFF left out; EFI_UNSUPPORTED under "-noconsoleout"
//   ShellStdErrFile  Write goes to the system table's StdErr
//   ShellNulFile     Read gives 0 bytes, Write drops the data
// The Write members take the caller's size as the length of the text: they
// never read past it, and a 0 character inside it is passed over rather than
// ending the text.
extern EFI_FILE_PROTOCOL ShellStdInFile;
extern EFI_FILE_PROTOCOL ShellStdOutFile;
extern EFI_FILE_PROTOCOL ShellStdErrFile;
extern EFI_FILE_PROTOCOL ShellNulFile;

// What the files ask of the running shell.
typedef struct {
  EFI_STATUS (*LineEditorRead)(UINTN *BufferSize, CHAR16 *Buffer);  // ShellStdInFile's Read: one console line
  BOOLEAN (*ConsoleOutDisabled)(VOID);                              // "-noconsoleout"
  BOOLEAN (*AsciiInputRedirect)(VOID);                              // the current input redirection is "<a"
} SHELL_STD_FILES_SERVICES;

// Takes a copy of Services (NULL: none). Until a line editor is bound,
// ShellStdInFile's Read is EFI_UNSUPPORTED; a missing question counts as
// FALSE.
VOID ShellStdFilesBind(const SHELL_STD_FILES_SERVICES *Services);

// A new in-memory file, empty, positioned at its start. A Unicode file holds
// UCS-2 text and begins with the 0xFEFF tag once something is written (a read
// before the first write gives 0 bytes); an ASCII file keeps the low byte of
// every character written to it. Close frees it. NULL when memory runs out.
EFI_FILE_PROTOCOL *ShellMemoryFileCreate(BOOLEAN Unicode);

// A new file over the shell variable Name (copied). Reading gives 0xFEFF and
// then the variable's value, from a position that advances, so a reader
// reaches the end; a read of 0 bytes with something left answers
// EFI_BUFFER_TOO_SMALL and the size left. Writing appends to the value, kept
// volatile or non-volatile as the variable was when the file was made; Close
// takes a final CR LF off a value this file wrote. NULL for a NULL Name, a
// store error, or when memory runs out.
EFI_FILE_PROTOCOL *ShellEnvVarFileCreate(const CHAR16 *Name);

// A new wrapper over the opened File that turns the shell's UCS-2 text into
// ASCII bytes on the way out and ASCII bytes into UCS-2 (with a 0xFEFF tag at
// the start of the file) on the way in. Close and Delete act on File and free
// the wrapper. NULL for a NULL File or when memory runs out.
EFI_FILE_PROTOCOL *ShellWrappedFileCreate(EFI_FILE_PROTOCOL *File);

// A simple-text-output interface that writes every string into File (through
// the shell protocol's WriteFile), installed on a new handle returned in
// *Handle. Its mode is a copy of Replaced's, and QueryMode asks Replaced.
// NULL for a NULL File or Handle, or when the installation fails (nothing is
// left behind then).
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ShellFileConsoleOutCreate(SHELL_FILE_HANDLE File,
                                                           EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Replaced,
                                                           EFI_HANDLE *Handle);
// Uninstalls and frees an interface made by ShellFileConsoleOutCreate; the
// uninstall's status (the interface is kept when it fails).
// EFI_INVALID_PARAMETER for anything else.
EFI_STATUS ShellFileConsoleOutDestroy(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Interface);

// A simple-text-input interface whose keys are the characters of File from
// its current position to the size it has now (through the shell protocol's
// ReadFile, GetFileSize and GetFilePosition), installed on a new handle
// returned in *Handle. A 0xFEFF tag at the start of the file is no key.
// WaitForKey never blocks; once the characters are used up ReadKeyStroke
// answers EFI_END_OF_FILE. NULL for a NULL File or Handle, when the size or
// position cannot be read, or when the event or installation fails.
EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ShellFileConsoleInCreate(SHELL_FILE_HANDLE File, EFI_HANDLE *Handle);
// Closes WaitForKey, uninstalls and frees an interface made by
// ShellFileConsoleInCreate; the first error of the two, else EFI_SUCCESS.
// EFI_INVALID_PARAMETER for anything else.
EFI_STATUS ShellFileConsoleInDestroy(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Interface);
