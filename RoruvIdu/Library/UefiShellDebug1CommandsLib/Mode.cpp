// mode [col row]
#include "Debug1Internal.h"

#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Lists the text modes of the console, or switches to the one with a given size. Without numbers
// ModeCommandHandler calls ModeList; with two it reads them through ModeNumber and searches the
// modes for an exact match of columns and rows.
const SHELL_OPTION_SPEC kModeOptions[] = {{NULL, OptionKindEnd}};

VOID ModeList(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
  ShellPrintHiiAt(-1, -1, NULL, STR_MODE_LIST_HEAD, gShellDebug1HiiHandle);
  // MaxMode is a signed 32-bit field, and the step through UINT32 keeps the widening to UINTN from
  // extending its sign.
  for (UINTN Number = 0; Number < (UINTN)(UINT32)Out->Mode->MaxMode; Number++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    // Mode numbers may have gaps, since a console need not support mode 1, so a failed query skips
    // that number and the listing goes on.
    if (EFI_ERROR(Out->QueryMode(Out, Number, &Columns, &Rows))) {
      continue;
    }
    // The asterisk marks the mode now in use.
    ShellPrintHiiAt(-1, -1, NULL, STR_MODE_LIST_ITEM, gShellDebug1HiiHandle, Columns, Rows,
                    (UINTN)(Number == (UINTN)(UINT32)Out->Mode->Mode ? u'*' : u' '));
  }
}

// Reads one of the two numbers; a bad one is named and makes the set fail,
// but the other is still looked at.
BOOLEAN ModeNumber(const CHAR16 *Text, UINTN *Value) {
  if (!ShellIsNumber(Text, FALSE)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"mode", Text);
    return FALSE;
  }
  *Value = ShellStrToValue(Text);
  return TRUE;
}

}  // namespace

SHELL_STATUS EFIAPI ModeCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  Debug1Args Package(Debug1Parse(u"mode", kModeOptions, FALSE, &Status));
  if (Package.Get() == NULL) {
    return Status;
  }
  const UINTN Count = ShellArgsPositionalCount(Package.Get());
  if (Count > 3) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"mode");
    return SHELL_INVALID_PARAMETER;
  }
  // The command name is counted too, so 2 means columns without rows.
  if (Count == 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"mode");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Count <= 1) {
    ModeList(Out);
    return SHELL_SUCCESS;
  }
  UINTN Columns = 0;
  UINTN Rows = 0;
  // Both results are stored before they are combined, because a direct && would skip the second
  // number after a bad first one.
  const BOOLEAN ColumnsGood = ModeNumber(ShellArgsPositional(Package.Get(), 1), &Columns);
  const BOOLEAN RowsGood = ModeNumber(ShellArgsPositional(Package.Get(), 2), &Rows);
  if (ColumnsGood && RowsGood) {
    for (UINTN Number = 0; Number < (UINTN)(UINT32)Out->Mode->MaxMode; Number++) {
      UINTN ModeColumns = 0;
      UINTN ModeRows = 0;
      if (EFI_ERROR(Out->QueryMode(Out, Number, &ModeColumns, &ModeRows)) || ModeColumns != Columns ||
          ModeRows != Rows) {
        continue;
      }
      // Just the first mode of the wanted size is tried; a failure ends the search.
      if (!EFI_ERROR(Out->SetMode(Out, Number))) {
        return SHELL_SUCCESS;
      }
      ShellPrintHiiAt(-1, -1, NULL, STR_MODE_SET_FAIL, gShellDebug1HiiHandle, u"mode");
      break;
    }
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_MODE_NO_MATCH, gShellDebug1HiiHandle, u"mode");
  return SHELL_INVALID_PARAMETER;
}
