// The binding side of the shell library: the shell a command or an image
// runs under, found on the image handle, and the argument parser over the
// words that shell handed over.
#pragma once

#include <Library/ShellArgsLib.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Uefi.h>
#include <Library/ScopedOwner.h>

// The shell found by the last binding; NULL when none was.
extern EFI_SHELL_PROTOCOL *gEfiShellProtocol;
extern EFI_SHELL_PARAMETERS_PROTOCOL *gEfiShellParametersProtocol;

// The file operations of whichever shell was bound: its protocol's
// members, or under an older shell the file handle library's routines.
typedef struct {
  EFI_SHELL_GET_FILE_INFO GetFileInfo;
  EFI_SHELL_SET_FILE_INFO SetFileInfo;
  EFI_SHELL_READ_FILE ReadFile;
  EFI_SHELL_WRITE_FILE WriteFile;
  EFI_SHELL_CLOSE_FILE CloseFile;
  EFI_SHELL_DELETE_FILE DeleteFile;
  EFI_SHELL_GET_FILE_POSITION GetFilePosition;
  EFI_SHELL_SET_FILE_POSITION SetFilePosition;
  EFI_SHELL_FLUSH_FILE FlushFile;
  EFI_SHELL_GET_FILE_SIZE GetFileSize;
} SHELL_FILE_OPS;
extern SHELL_FILE_OPS gShellFileOps;

// Forgets every protocol without closing anything (the image's first step).
VOID ShellLibClearProtocols(VOID);
// Finds the shell protocol (on the image handle, else anywhere) and the
// parameters protocol (on the image handle only), or else an older shell's
// environment and interface, and points the output side of the library and
// the file operations at them. EFI_NOT_FOUND when no shell of either kind
// is there.
EFI_STATUS ShellLibLocateProtocols(VOID);
// Closes what the binding opened on ImageHandle; always EFI_SUCCESS.
EFI_STATUS ShellLibReleaseProtocols(EFI_HANDLE ImageHandle);
// Release, then locate again: the first call of every built-in command, so
// it sees the parameters instance of the line it runs for.
EFI_STATUS ShellLibRebind(VOID);

// Parses the words of the bound parameters instance against OptionTable;
// see ShellArgsParseArgv. Without a bound parameters instance the package
// is NULL and the result EFI_SUCCESS, as for a command without words.
EFI_STATUS ShellArgsParse(const SHELL_OPTION_SPEC *OptionTable, SHELL_ARG_PACKAGE **Package, CHAR16 **ProblemParam,
                          BOOLEAN AlwaysAllowNumbers);

// ---------------------------------------------------------------------------
// Files and paths through the bound shell
// ---------------------------------------------------------------------------
EFI_STATUS ShellOpenPath(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode);
// EFI_SUCCESS for an existing file, EFI_NOT_FOUND for a directory, else the
// open's error.
EFI_STATUS ShellPathIsFile(const CHAR16 *Name);
// EFI_SUCCESS for a directory or a bare map name, EFI_NOT_FOUND for a file.
EFI_STATUS ShellPathIsDirectory(const CHAR16 *Name);
// EFI_SUCCESS when the pattern matches at least one file.
EFI_STATUS ShellPathExists(const CHAR16 *Name);
const CHAR16 *ShellQueryCurDir(const CHAR16 *Map);
const CHAR16 *ShellQueryEnv(const CHAR16 *Name);
// Cuts the last element, keeping its separator; FALSE when there is none.
BOOLEAN PathDropLastElement(CHAR16 *Path);
// '/' to '\', doubled '\' collapsed, "." and ".." resolved, in place.
CHAR16 *PathCanonicalize(CHAR16 *Path);
// A new pool absolute path for Path from the current directories.
CHAR16 *ShellMakeFullPath(const CHAR16 *Path);
// A new pool path of an existing file (not a directory): the name itself,
// in "cwd", or along "path"; NULL when none.
CHAR16 *ShellLocateFile(const CHAR16 *FileName);
// As ShellLocateFile, then with ".NSH" and ".EFI" appended.
CHAR16 *ShellLocateFileTryExtensions(const CHAR16 *FileName);
EFI_STATUS ShellDupWithoutQuotes(CHAR16 **Copy, const CHAR16 *Source);
// ShellOpenPath with the attributes a created file gets.
EFI_STATUS ShellOpenPathEx(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode, UINT64 Attributes);
EFI_STATUS ShellMakeDirectory(const CHAR16 *Name, SHELL_FILE_HANDLE *FileHandle);
// Deletes the file when it exists.
VOID ShellRemovePath(const CHAR16 *Name);

// Handle operations over whichever shell is bound. Close and Delete clear
// the caller's handle.
EFI_STATUS ShellHandleRead(SHELL_FILE_HANDLE FileHandle, UINTN *Size, VOID *Buffer);
EFI_STATUS ShellHandleWrite(SHELL_FILE_HANDLE FileHandle, UINTN *Size, VOID *Buffer);
EFI_STATUS ShellHandleClose(SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS ShellHandleDelete(SHELL_FILE_HANDLE *FileHandle);
EFI_FILE_INFO *ShellHandleInfo(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS ShellHandleSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
EFI_STATUS ShellHandleRewind(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS ShellHandleGetPosition(SHELL_FILE_HANDLE FileHandle, UINT64 *Position);
EFI_STATUS ShellHandleSetPosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position);

struct ShellFileCloser {
  static EFI_STATUS Close(SHELL_FILE_HANDLE Handle) { return ShellHandleClose(&Handle); }
};

// Owns a file opened through the bound shell for a scope and closes it with
// ShellHandleClose when the scope ends, unless Release handed it on first.
using ShellFileOwner = ScopedOwner<SHELL_FILE_HANDLE, ShellFileCloser>;

// Wild-card file lists. A pattern that matches nothing gives EFI_NOT_FOUND
// and leaves *ListHead NULL; ShellGlobClose frees a list and clears it.
EFI_STATUS ShellGlobOpen(const CHAR16 *Pattern, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead);
EFI_STATUS ShellGlobClose(EFI_SHELL_FILE_INFO **ListHead);
// Unlinks and frees every entry of a list, closing its file.
VOID ShellFileListFreeEntries(EFI_SHELL_FILE_INFO *ListHead);

// One line of a text file (UCS-2 after a 0xFEFF mark at its start, else
// ASCII), without its line feed and trailing carriage returns.
//   EFI_SUCCESS           a line
//   EFI_END_OF_FILE       the end was reached (the line may hold text)
//   EFI_BUFFER_TOO_SMALL  *Size is the room needed; without Truncate the
//                         file is back where the call began
// A read error is returned as it is.
EFI_STATUS ShellFileHandleReadLine(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *Size, BOOLEAN Truncate,
                                   BOOLEAN *Ascii);
// The next line as a new pool string; NULL at the end or on an error.
CHAR16 *ShellFileHandleReadLineAlloc(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii);
// Appends Count characters of Source (0: all) to *Destination, growing it;
// with CurrentSize 0 (or NULL) the destination starts empty. The new
// destination, or NULL when memory runs out.
CHAR16 *StrnCatRealloc(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source, UINTN Count);
