// The binding side of the shell library: the shell a command or an image
// runs under, found on the image handle, and the argument parser over the
// words that shell handed over.
#pragma once

#include <Library/ShellArgsLib.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Uefi.h>

// The shell found by the last binding; NULL when none was.
extern EFI_SHELL_PROTOCOL *gEfiShellProtocol;
extern EFI_SHELL_PARAMETERS_PROTOCOL *gEfiShellParametersProtocol;

// Forgets every protocol without closing anything (the image's first step).
VOID ShellLibClearProtocols(VOID);
// Finds the shell protocol (on the image handle, else anywhere) and the
// parameters protocol (on the image handle only), and points the output
// side of the library at them. EFI_NOT_FOUND without a shell protocol.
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
