// What the help search's files share.
#pragma once

#include "ShellHelp.h"

// The line buffer of the page reader: 1024 bytes, so 511 characters and a
// terminator; the rest of a longer line is passed over.
inline constexpr UINTN kShellHelpLineBytes = 1024;

// Title and sections of an open page file, into a new *HelpText (NULL on
// failure). The status of the title, else of the sections.
EFI_STATUS ShellHelpReadPage(SHELL_FILE_HANDLE Handle, const CHAR16 *Command, const CHAR16 *Sections,
                             CHAR16 **HelpText);

// The same for a page held in a string: it is put into a Unicode memory
// file and read from there. EFI_OUT_OF_RESOURCES when the file cannot be
// made or written, or the text passes the string limit.
EFI_STATUS ShellHelpReadText(const CHAR16 *Text, const CHAR16 *Command, const CHAR16 *Sections,
                             CHAR16 **HelpText);

// Step 4 of the search: the strings of the ".efi" file named after
// ManFileName.
EFI_STATUS ShellHelpSearchImage(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections,
                                CHAR16 **HelpText);

// A new pool string: the first Keep characters of Name, then Suffix. NULL
// when out of memory or past the string limit.
CHAR16 *ShellHelpJoin(const CHAR16 *Name, UINTN Keep, const CHAR16 *Suffix);

// A new pool string: Name with Suffix in place of a final Replaced (letters
// compared in either case), or with Suffix appended when it ends in
// neither; Name itself when it ends in Suffix. NULL when out of memory.
CHAR16 *ShellHelpFileName(const CHAR16 *Name, const CHAR16 *Suffix, const CHAR16 *Replaced);

// TRUE when the last characters of Name are Suffix, ASCII letters compared
// in either case.
BOOLEAN ShellHelpEndsWith(const CHAR16 *Name, const CHAR16 *Suffix);
