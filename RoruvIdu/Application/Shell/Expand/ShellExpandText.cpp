// Text building blocks of the expansion: trimming, a growing pool string
// and the exactly sized replacing copy. The copy measures before it fills
// and compares at most the length of the text it looks for at each
// position, so a line near the string limit is replaced in one linear pass.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

#include "ShellExpandInternal.h"

namespace {

BOOLEAN ShellExpandIsBlank(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

// TRUE when Find occurs at Source[Index] and no '^' of the source stands
// directly before it. A mismatch at the terminator ends the compare, so the
// test costs at most the length of Find: every pass over a line stays
// linear, however long the line.
BOOLEAN ShellExpandMatchAt(CONST CHAR16 *Source, UINTN Index, CONST CHAR16 *Find) {
  // Asked at every position of every line: most fail on the first letter.
  if (Find[0] != u'\0' && Source[Index] != Find[0]) {
    return FALSE;
  }
  if (Index > 0 && Source[Index - 1] == u'^') {
    return FALSE;
  }
  CONST CHAR16 *Text = Source + Index;
  UINTN Matched = 0;
  while (Find[Matched] != u'\0' && Text[Matched] == Find[Matched]) {
    Matched++;
  }
  return Find[Matched] == u'\0';
}

}  // namespace

EFI_STATUS ShellTrimBlanks(CHAR16 **String) {
  if (String == NULL || *String == NULL) {
    ASSERT(String != NULL && *String != NULL);
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Text = *String;
  UINTN Lead = 0;
  while (ShellExpandIsBlank(Text[Lead])) {
    Lead++;
  }
  UINTN Length = 0;
  if (Lead == 0) {
    while (Text[Length] != u'\0') {
      Length++;
    }
  } else {
    while ((Text[Length] = Text[Length + Lead]) != u'\0') {
      Length++;
    }
  }
  while (Length > 0 && ShellExpandIsBlank(Text[Length - 1])) {
    Text[--Length] = u'\0';
  }
  return EFI_SUCCESS;
}

UINTN ShellExpandLength(CONST CHAR16 *String) { return StrnLenS(String, SHELL_EXPAND_MAX_LENGTH + 1); }

VOID ShellExpandTextInit(SHELL_EXPAND_TEXT *Text) {
  Text->Buffer = NULL;
  Text->Length = 0;
  Text->Capacity = 0;
  Text->Status = EFI_SUCCESS;
}

VOID ShellExpandTextAppend(SHELL_EXPAND_TEXT *Text, CONST CHAR16 *Source, UINTN Count) {
  if (EFI_ERROR(Text->Status) || Count == 0) {
    return;
  }
  // Length never passes the limit, so neither sum below can wrap.
  if (Count > SHELL_EXPAND_MAX_LENGTH - Text->Length) {
    Text->Status = EFI_BUFFER_TOO_SMALL;
    return;
  }
  const UINTN Needed = Text->Length + Count + 1;
  if (Needed > Text->Capacity) {
    UINTN Capacity = Text->Capacity < 64 ? 64 : Text->Capacity * 2;
    if (Capacity < Needed) {
      Capacity = Needed;
    }
    if (Capacity > SHELL_EXPAND_MAX_LENGTH + 1) {
      Capacity = SHELL_EXPAND_MAX_LENGTH + 1;
    }
    CHAR16 *Grown = static_cast<CHAR16 *>(PoolAlloc(Capacity * sizeof(CHAR16)));
    if (Grown == NULL) {
      Text->Status = EFI_OUT_OF_RESOURCES;
      return;
    }
    if (Text->Buffer != NULL) {
      MemCopy(Grown, Text->Buffer, Text->Length * sizeof(CHAR16));
      PoolFree(Text->Buffer);
    }
    Text->Buffer = Grown;
    Text->Capacity = Capacity;
  }
  MemCopy(Text->Buffer + Text->Length, Source, Count * sizeof(CHAR16));
  Text->Length += Count;
}

EFI_STATUS ShellExpandTextFinish(SHELL_EXPAND_TEXT *Text, CHAR16 **Result) {
  if (!EFI_ERROR(Text->Status) && Text->Buffer == NULL) {
    Text->Buffer = static_cast<CHAR16 *>(PoolAlloc(sizeof(CHAR16)));
    Text->Status = (Text->Buffer == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  if (EFI_ERROR(Text->Status)) {
    if (Text->Buffer != NULL) {
      PoolFree(Text->Buffer);
    }
    Text->Buffer = NULL;
    return Text->Status;
  }
  Text->Buffer[Text->Length] = u'\0';
  *Result = Text->Buffer;
  Text->Buffer = NULL;
  return EFI_SUCCESS;
}

EFI_STATUS ShellExpandReplaceAll(CHAR16 **Line, CONST CHAR16 *Find, CONST CHAR16 *Replace) {
  CONST CHAR16 *Source = *Line;
  const UINTN FindLength = ShellExpandLength(Find);
  const UINTN ReplaceLength = ShellExpandLength(Replace);
  if (FindLength > SHELL_EXPAND_MAX_LENGTH || ReplaceLength > SHELL_EXPAND_MAX_LENGTH) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (FindLength == 0) {
    return EFI_SUCCESS;
  }
  // Measure first, with the rule of the fill below.
  UINTN Length = 0;
  UINTN Count = 0;
  while (Source[Length] != u'\0') {
    if (ShellExpandMatchAt(Source, Length, Find)) {
      Count++;
      Length += FindLength;
    } else {
      Length++;
    }
  }
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  // Count * FindLength <= Length, and the growth test is a division, so
  // nothing here wraps even with a 32-bit UINTN.
  UINTN NewLength;
  if (ReplaceLength >= FindLength) {
    const UINTN Growth = ReplaceLength - FindLength;
    if (Length > SHELL_EXPAND_MAX_LENGTH || (Growth != 0 && Count > (SHELL_EXPAND_MAX_LENGTH - Length) / Growth)) {
      return EFI_BUFFER_TOO_SMALL;
    }
    NewLength = Length + Count * Growth;
  } else {
    NewLength = Length - Count * (FindLength - ReplaceLength);
  }
  CHAR16 *Result = static_cast<CHAR16 *>(PoolAlloc((NewLength + 1) * sizeof(CHAR16)));
  if (Result == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = 0;
  UINTN Write = 0;
  while (Source[Read] != u'\0') {
    if (ShellExpandMatchAt(Source, Read, Find)) {
      MemCopy(Result + Write, Replace, ReplaceLength * sizeof(CHAR16));
      Write += ReplaceLength;
      Read += FindLength;
    } else {
      Result[Write++] = Source[Read++];
    }
  }
  ASSERT(Write == NewLength);
  Result[Write] = u'\0';
  PoolFree(*Line);
  *Line = Result;
  return EFI_SUCCESS;
}
