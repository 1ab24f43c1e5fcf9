// cls [background [foreground]] | cls -sfo
#include "Level3Internal.h"

#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Clears the screen, optionally with new colours, or reports the current colours in standard
// format. The console attribute holds the foreground in its low four bits and the background in
// the three above. The handler takes it apart for -sfo and puts it together again from the words
// that ColourOf has checked. Both colours are checked before the console is touched, so a bad word
// changes nothing.
const SHELL_OPTION_SPEC kClsOptions[] = {{u"-sfo", OptionFlag}, {NULL, OptionKindEnd}};

BOOLEAN IsDigit(CHAR16 C) { return C >= u'0' && C <= u'9'; }

// A colour word: Length characters at most, the first a decimal digit,
// read as a number no larger than Max.
BOOLEAN ColourOf(const CHAR16 *Word, UINTN MaxLength, UINTN Max, UINTN *Colour) {
  UINTN Length = StrLen(Word);
  // The length is limited before the conversion, so a long word is refused by its length and never
  // reaches the number parser.
  if (Length == 0 || Length > MaxLength || !IsDigit(Word[0])) {
    return FALSE;
  }
  UINTN Value = ShellStrToValue(Word);
  // With the handler's limits, "8" fails as a background and "15" passes as a foreground. On
  // failure Colour is not written and the caller's default stays.
  if (Value > Max) {
    return FALSE;
  }
  *Colour = Value;
  return TRUE;
}

}  // namespace

SHELL_STATUS EFIAPI ClsCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level3Parse(u"cls", kClsOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  UINTN Words = ShellArgsPositionalCount(Package);
  const UINTN Attribute = (UINTN)gST->ConOut->Mode->Attribute;
  if (ShellArgsHasFlag(Package, u"-sfo")) {
    if (Words > 1) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"cls");
      Status = SHELL_INVALID_PARAMETER;
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_SFO_HEADER, gShellLevel3HiiHandle, u"cls");
      // An attribute of 0x1F gives 31, foreground 15 and background 1.
      ShellPrintHiiAt(-1, -1, NULL, STR_CLS_OUTPUT_SFO, gShellLevel3HiiHandle, (INT32)Attribute,
                      (INT32)(Attribute & 0xF), (INT32)((Attribute >> 4) & 7));
    }
  } else if (Words <= 1) {
    gST->ConOut->ClearScreen(gST->ConOut);
  } else if (Words > 3) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"cls");
    Status = SHELL_INVALID_PARAMETER;
  } else {
    UINTN Background = 0;
    // The present foreground is kept when just a background is given.
    UINTN Foreground = Attribute & 0xF;
    const CHAR16 *Back = ShellArgsPositional(Package, 1);
    const CHAR16 *Fore = ShellArgsPositional(Package, 2);
    if (!ColourOf(Back, 1, 7, &Background)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel3HiiHandle, u"cls", Back);
      Status = SHELL_INVALID_PARAMETER;
    } else if (Fore != NULL && !ColourOf(Fore, 2, 15, &Foreground)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel3HiiHandle, u"cls", Fore);
      Status = SHELL_INVALID_PARAMETER;
    } else {
      // Set before clearing, because ClearScreen fills the screen with the current background.
      // Background 1 and foreground 14 give 0x1E.
      gST->ConOut->SetAttribute(gST->ConOut, (Background << 4) | Foreground);
      gST->ConOut->ClearScreen(gST->ConOut);
    }
  }
  ShellArgsFree(Package);
  return Status;
}
