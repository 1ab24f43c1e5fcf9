// Command-line parsing of the shell library: option tables, the package of
// parsed words, its queries, and the number-text routines that decide
// whether a word is a number or a flag.
//
// A command matches its words against a constant table of SHELL_OPTION_SPEC
// rows ended by {NULL, OptionKindEnd}, asks the package for flags, values and
// positional words, and frees the package with ShellArgsFree. Strings the
// queries return belong to the package.
#pragma once

#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Uefi.h>

typedef enum : UINT32 {
  OptionFlag = 0,        // no value
  OptionValue = 1,       // the next word is the value
  OptionPositional = 2,  // the kind of positional items; never in a table
  OptionPrefix = 3,      // matched by its beginning; the rest of the word is the value
  OptionTwoValues = 4,   // the next two words, joined by one blank
  OptionValueList = 5,   // every following word that is not a flag, joined by blanks
  OptionTimestamp = 6,   // one value that may be a signed time such as "-08:00"
  OptionKindEnd = 7,
} SHELL_OPTION_KIND;
EFI_SIZE(SHELL_OPTION_KIND, 4, 4);

typedef struct {
  const CHAR16 *Name;
  SHELL_OPTION_KIND Kind;
} SHELL_OPTION_SPEC;
EFI_SIZE(SHELL_OPTION_SPEC, 16, 8);
EFI_LAYOUT(SHELL_OPTION_SPEC, Kind, 8, 4);

// Opaque to commands: a list head of parsed items.
typedef LIST_LINK SHELL_ARG_PACKAGE;

// The worker of ShellArgsParse over a given Argv (Argc words, NULL entries
// skipped). On success *Package holds the parsed words. An unknown flag gives
// EFI_VOLUME_CORRUPTED with *ProblemParam a pool copy of the word (the caller
// frees it); an allocation failure gives EFI_OUT_OF_RESOURCES. On any failure
// *Package is NULL. With AutoPageBreak, a "-b" switches the page break of
// Shell on (Shell may be NULL when no shell protocol is bound).
EFI_STATUS ShellArgsParseArgv(BOOLEAN AutoPageBreak, const SHELL_OPTION_SPEC *OptionTable,
                              SHELL_ARG_PACKAGE **Package, CHAR16 **ProblemParam, CHAR16 **Argv, UINTN Argc,
                              BOOLEAN AlwaysAllowNumbers, EFI_SHELL_PROTOCOL *Shell);

// ShellArgsParse over the words of a shell parameters instance: Argc 0 gives
// a NULL package and EFI_SUCCESS; page breaks follow "-b". The binding part
// of the library passes the instances it found.
EFI_STATUS ShellArgsParseParameters(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_SHELL_PROTOCOL *Shell,
                                    const SHELL_OPTION_SPEC *OptionTable, SHELL_ARG_PACKAGE **Package,
                                    CHAR16 **ProblemParam, BOOLEAN AlwaysAllowNumbers);

// TRUE when an option of the package matches KeyString: a prefix option
// when its word begins with KeyString (with or without regard to case), any
// other when its word equals KeyString without regard to case. FALSE for a
// NULL package or key.
BOOLEAN ShellArgsHasFlag(const SHELL_ARG_PACKAGE *Package, const CHAR16 *KeyString);
// The value of the last occurrence of the option: for a prefix option the
// rest of its word after KeyString, else its value words; NULL for a flag,
// for a value that never came, or when the option is absent.
const CHAR16 *ShellArgsFlagValue(const SHELL_ARG_PACKAGE *Package, const CHAR16 *KeyString);
// Positional word Index (0 is the command name itself), or NULL.
const CHAR16 *ShellArgsPositional(const SHELL_ARG_PACKAGE *Package, UINTN Index);
// Positional words, the command name included; 0 for a NULL package.
UINTN ShellArgsPositionalCount(const SHELL_ARG_PACKAGE *Package);
// Frees every item and the package; NULL is accepted.
VOID ShellArgsFree(SHELL_ARG_PACKAGE *Package);

// TRUE when Name starts with '-', '+' or '/'. With AlwaysAllowNumbers a
// signed decimal number ("-5", "+12", and with TimeNumbers "-08:00") is not
// a flag.
BOOLEAN ShellArgsLooksLikeFlag(const CHAR16 *Name, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers);
// TRUE when String is an optionally '-'-signed number text: hexadecimal
// after "0x" or with ForceHex, else decimal; ':' is passed over with
// TimeNumbers; a blank ends the text with StopAtSpace.
BOOLEAN ShellCheckNumberText(const CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace, BOOLEAN TimeNumbers);
// Reads an unsigned number. A text that is not decimal is retried as
// hexadecimal unless ForceHex already asked for it; a sign is refused.
//   EFI_SUCCESS            *Value holds the number
//   EFI_NOT_FOUND          Value was NULL and the text is a valid number
//   EFI_INVALID_PARAMETER  not a number (NULL, empty, signed, bad digits)
//   EFI_DEVICE_ERROR       above 2^64 - 1; *Value holds the digits before
BOOLEAN ShellIsNumber(const CHAR16 *String, BOOLEAN ForceHex);
EFI_STATUS ShellParseUint64(const CHAR16 *String, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtSpace);
// Decimal when the text (up to a blank) is a decimal number, else
// hexadecimal; MAX_UINTN when it is neither or does not fit a UINTN.
UINTN ShellStrToValue(const CHAR16 *String);
BOOLEAN ShellIsHexDigit(CHAR16 Char);
