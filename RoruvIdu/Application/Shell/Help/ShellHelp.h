// Help texts: a command's manual page found in its group's string package,
// in a dynamic command's own help, in a ".man" file or among the strings of
// an ".efi" file, and the wanted sections read out of it.
//
// A page is text in a small markup, read line by line:
//   .TH <name> <more>   the title; only <name> is used (blanks or tabs may
//                       stand in front of ".TH")
//   .SH <SECTION>       starts a section (NAME, SYNOPSIS, OPTIONS, ...)
//   # ...               a comment
//   anything else       a body line of the section above it
// A further title line ends the page. A help text is the body lines of the
// selected sections, each followed by CR LF.
//
// A section list is section names separated by ',' ("NAME,SYNOPSIS"); a
// section is selected when the list holds its name followed by ',' or by
// the end of the list, so a list entry that ends in a section's name
// selects that section too. NULL selects every section.
//
// Files are read through the bound shell (gEfiShellProtocol and the shell
// library's file operations); lines longer than 511 characters are cut.
#pragma once

#include <Uefi.h>

#include <Protocol/DevicePath.h>
#include <ShellBase.h>

// What the help search asks of the running shell. Every member may be NULL:
// a page in the root of the Shell's own device is then not looked for.
typedef struct {
  // The device the Shell itself was loaded from (not a copy), or NULL.
  EFI_DEVICE_PATH_PROTOCOL *(*OwnDevicePath)(VOID);
  // Opens the file a device path names, node by node from its volume's
  // root; *FileHandle is NULL on failure.
  EFI_STATUS (*OpenByDevicePath)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle,
                                 UINT64 OpenMode, UINT64 Attributes);
} SHELL_HELP_SERVICES;

// Copies *Services; NULL unbinds every service.
VOID ShellHelpBind(const SHELL_HELP_SERVICES *Services);

// The GUID of the vendor node on the handle that carries an ".efi" file's
// package list while its strings are searched.
inline constexpr EFI_GUID gShellHelpVendorGuid = {
    0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};

// The shell protocol's GetHelpText. A built-in command's page is searched
// under its group's manual file name; any other word under itself, less a
// final ".efi" (in any case) when the word is longer than 4 characters.
// NULL Command or HelpText is an assertion of the member, and
// EFI_INVALID_PARAMETER. The status and text are ShellManSearch's, or
// EFI_OUT_OF_RESOURCES when the file name cannot be copied.
EFI_STATUS EFIAPI EfiShellGetHelpText(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText);
EFI_STATUS ShellHelpGetText(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText);

// Looks for Command's page in this order, until one source gives text:
//   1. the help string of the built-in command Command (best language)
//   2. the help of the dynamic command Command, asked for in "en"
//   3. the file ManFileName (".man" appended unless it ends so) found as
//      given, in "cwd" or along "path", else in the root of the Shell's own
//      device
//   4. the strings of the file ManFileName with ".efi" in place of ".man",
//      loaded as an image (never started) and unloaded again
// On success *HelpText is a new pool string the caller owns; on failure it
// is NULL. The status of the last source tried:
//   EFI_INVALID_PARAMETER  a NULL argument (Sections may be NULL), or the
//                          file name could not be built
//   EFI_NOT_FOUND          no source holds a page for Command with a
//                          selected section that has a body line
//   EFI_OUT_OF_RESOURCES   an allocation failed, or the text would pass
//                          the string limit of 1,000,000 characters
//   other                  the loading error of the ".efi" file, or the
//                          HII status when it carries no package list
// Everything loaded or registered for step 4 is released before the return.
EFI_STATUS ShellManSearch(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections,
                          CHAR16 **HelpText);

// Reads lines of Handle up to its first title line, whose name must be the
// last element of Command (after its last '/', ':' or '\'); letters a to z
// compare in either case, and the name must end in a blank or tab, so a
// command name that begins with the page's name matches. *Ascii tells the
// line reader's finding of the file's form (a 0xFEFF tag or not) and must
// be passed on to ShellManFindSections.
//   EFI_SUCCESS            the file stands after the title line
//   EFI_NOT_FOUND          no title line, another name, or a read error
//   EFI_INVALID_PARAMETER  a NULL argument
EFI_STATUS ShellManFindTitle(SHELL_FILE_HANDLE Handle, const CHAR16 *Command, BOOLEAN *Ascii);

// Reads the rest of the page from Handle and appends the body lines of the
// selected sections, each followed by CR LF, to the pool string *HelpText,
// whose allocation is *HelpSize bytes (NULL and 0 for a new text). The
// caller owns *HelpText whatever the result.
//   EFI_SUCCESS            at least one line was appended
//   EFI_NOT_FOUND          nothing was selected or no selected section had
//                          a body line
//   EFI_OUT_OF_RESOURCES   the text could not grow, or would pass the
//                          string limit
//   EFI_INVALID_PARAMETER  Handle, HelpText or HelpSize NULL, or *HelpText
//                          NULL with a size (also an assertion)
//   other                  the error that ended the reading, when nothing
//                          was appended before it
EFI_STATUS ShellManFindSections(SHELL_FILE_HANDLE Handle, const CHAR16 *Sections, CHAR16 **HelpText,
                                UINTN *HelpSize, BOOLEAN Ascii);
