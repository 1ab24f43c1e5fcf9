// Standard-format records, written by every command that has -sfo output.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

#include "ShellOutputInternal.h"

namespace {

// Appends Length characters of Text; once an append failed the record only
// remembers that.
VOID SfoAppend(SHELL_SFO_RECORD *Record, const CHAR16 *Text, UINTN Length) {
  if (Record->Failed) {
    return;
  }
  // Room for the text, CR LF and the terminator, whatever comes last.
  const UINTN Needed = Record->Length + Length + 3;
  if (Needed < Record->Length || Needed > MAX_UINTN / sizeof(CHAR16)) {
    Record->Failed = TRUE;
    return;
  }
  if (Needed > Record->Capacity) {
    UINTN Capacity = Record->Capacity == 0 ? 128 : Record->Capacity;
    while (Capacity < Needed) {
      Capacity = Capacity > MAX_UINTN / 4 ? Needed : Capacity * 2;
    }
    CHAR16 *Grown = (CHAR16 *)PoolRealloc(Record->Capacity * sizeof(CHAR16), Capacity * sizeof(CHAR16), Record->Text);
    if (Grown == NULL) {
      Record->Failed = TRUE;
      return;
    }
    Record->Text = Grown;
    Record->Capacity = Capacity;
  }
  MemCopy(Record->Text + Record->Length, Text, Length * sizeof(CHAR16));
  Record->Length += Length;
  Record->Text[Record->Length] = u'\0';
}

}  // namespace

VOID ShellSfoBegin(SHELL_SFO_RECORD *Record, const CHAR16 *Table) {
  *Record = {};
  SfoAppend(Record, Table, StrLen(Table));
}

VOID ShellSfoAddField(SHELL_SFO_RECORD *Record, const CHAR16 *Value) {
  SfoAppend(Record, u",\"", 2);
  if (Value == NULL) {
    Value = u"";
  }
  // Runs without a special character go in whole; '^' and '"' each get
  // the caret that the reader takes off again.
  const CHAR16 *Run = Value;
  for (const CHAR16 *Walk = Value;; Walk++) {
    if (*Walk == u'\0' || *Walk == u'^' || *Walk == u'"') {
      SfoAppend(Record, Run, (UINTN)(Walk - Run));
      if (*Walk == u'\0') {
        break;
      }
      SfoAppend(Record, u"^", 1);
      Run = Walk;
    }
  }
  SfoAppend(Record, u"\"", 1);
}

VOID EFIAPI ShellSfoAddFieldFormat(SHELL_SFO_RECORD *Record, const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  CHAR16 Buffer[SHELL_SFO_FORMAT_CHARS];
  WideBufVPrint(Buffer, sizeof(Buffer), Format, Marker);
  VA_END(Marker);
  ShellSfoAddField(Record, Buffer);
}

EFI_STATUS ShellSfoEnd(SHELL_SFO_RECORD *Record) {
  SfoAppend(Record, u"\r\n", 2);
  EFI_STATUS Status = Record->Failed ? EFI_OUT_OF_RESOURCES : ShellWriteToStdOut(Record->Text);
  if (Record->Text != NULL) {
    PoolFree(Record->Text);
  }
  *Record = {};
  return Status;
}

EFI_STATUS ShellSfoWriteCommand(const CHAR16 *CommandName) {
  SHELL_SFO_RECORD Record;
  ShellSfoBegin(&Record, u"ShellCommand");
  ShellSfoAddField(&Record, CommandName);
  return ShellSfoEnd(&Record);
}
