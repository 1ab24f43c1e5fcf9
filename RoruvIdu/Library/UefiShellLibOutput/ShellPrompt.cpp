// Asking the user for an answer on the console.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellOutputInternal.h"

namespace {

// Waits for one key of the console input (not standard input: the answer
// must come from the user even when a script feeds the command).
EFI_STATUS ShellPromptReadKey(EFI_INPUT_KEY *Key) {
  if (ShellBreakRequested()) {
    return EFI_ABORTED;
  }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = gST->ConIn;
  UINTN Index = 0;
  gBS->WaitForEvent(1, &ConIn->WaitForKey, &Index);
  return ConIn->ReadKeyStroke(ConIn, Key);
}

// The answer Key gives to a question of Type, or ShellPromptResponseMax.
UINT32 ShellPromptKeyAnswer(UINTN Type, CHAR16 Key) {
  const CHAR16 Lower = Key >= u'A' && Key <= u'Z' ? static_cast<CHAR16>(Key - u'A' + u'a') : Key;
  switch (Type) {
    case ShellPromptQuitContinue:
      return Lower == u'q' ? ShellPromptResponseQuit : ShellPromptResponseContinue;
    case ShellPromptEnterContinue:
      return Key == CHAR_CARRIAGE_RETURN ? ShellPromptResponseContinue : ShellPromptResponseMax;
    default:
      break;
  }
  if (Lower == u'y') {
    return ShellPromptResponseYes;
  }
  if (Lower == u'n') {
    return ShellPromptResponseNo;
  }
  const BOOLEAN Cancels = Type == ShellPromptYesNoCancel || Type == ShellPromptYesNoAllCancel;
  if (Cancels && Lower == u'c') {
    return ShellPromptResponseCancel;
  }
  if (Type == ShellPromptYesNoAllCancel && Lower == u'a') {
    return ShellPromptResponseAll;
  }
  return ShellPromptResponseMax;
}

// Appends one character to a pool string of Length characters (NULL while
// empty); the old string is freed either way. NULL when out of pool.
CHAR16 *ShellPromptAppend(CHAR16 *Text, UINTN Length, CHAR16 Character) {
  CHAR16 *Grown = static_cast<CHAR16 *>(PoolAlloc((Length + 2) * sizeof(CHAR16)));
  if (Grown != NULL) {
    if (Text != NULL) {
      MemCopy(Grown, Text, Length * sizeof(CHAR16));
    }
    Grown[Length] = Character;
    Grown[Length + 1] = u'\0';
  }
  if (Text != NULL) {
    PoolFree(Text);
  }
  return Grown;
}

EFI_STATUS ShellPromptFreeText(VOID **Response) {
  CHAR16 *Text = NULL;
  UINTN Length = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    EFI_INPUT_KEY Key = {};
    Status = ShellPromptReadKey(&Key);
    if (EFI_ERROR(Status)) {
      break;
    }
    ShellPrintAt(-1, -1, u"%c", Key.UnicodeChar);
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      break;
    }
    // Lone scan codes (arrows, function keys) carry no character to keep.
    if (Key.UnicodeChar == CHAR_NULL) {
      continue;
    }
    Text = ShellPromptAppend(Text, Length, Key.UnicodeChar);
    if (Text == NULL) {
      Length = 0;
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Length++;
  }
  // An answer of no characters is still a string, so that callers can
  // tell it from no answer.
  if (Text == NULL && !EFI_ERROR(Status)) {
    Text = static_cast<CHAR16 *>(PoolAllocZero(sizeof(CHAR16)));
    if (Text == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (Response != NULL) {
    *Response = Text;
  } else if (Text != NULL) {
    PoolFree(Text);
  }
  return Status;
}

EFI_STATUS ShellPromptCode(UINTN Type, VOID **Response) {
  PoolPtr<UINT32> Answer(static_cast<UINT32 *>(PoolAlloc(sizeof(UINT32))));
  if (Answer.Get() == NULL) {
    if (Response != NULL) {
      *Response = NULL;
    }
    return EFI_OUT_OF_RESOURCES;
  }
  Answer[0] = ShellPromptResponseMax;
  EFI_STATUS Status = EFI_SUCCESS;
  while (Answer[0] == ShellPromptResponseMax) {
    EFI_INPUT_KEY Key = {};
    Status = ShellPromptReadKey(&Key);
    if (EFI_ERROR(Status)) {
      break;
    }
    const BOOLEAN Printable = Key.UnicodeChar >= 0x20 && Key.UnicodeChar <= 0x7F;
    if (Type != ShellPromptYesNoAllCancel || Printable) {
      ShellPrintAt(-1, -1, u"%c", Key.UnicodeChar);
    }
    Answer[0] = ShellPromptKeyAnswer(Type, Key.UnicodeChar);
  }
  if (EFI_ERROR(Status)) {
    Answer.Reset();
  }
  if (Response != NULL) {
    *Response = Answer.Release();
  }
  return Status;
}

}  // namespace

EFI_STATUS ShellPromptAnswer(UINTN Type, const CHAR16 *Prompt, VOID **Response) {
  if (Prompt != NULL) {
    ShellPrintAt(-1, -1, u"%s", Prompt);
  }
  if (Type > ShellPromptEnterContinue) {
    Type = ShellPromptYesNo;
  }
  const EFI_STATUS Status =
      Type == ShellPromptFreeform ? ShellPromptFreeText(Response) : ShellPromptCode(Type, Response);
  ShellPrintAt(-1, -1, u"\r\n");
  return Status;
}

EFI_STATUS ShellPromptAnswerHii(UINTN Type, EFI_STRING_ID StringId, EFI_HII_HANDLE HiiHandle, VOID **Response) {
  PoolPtr<CHAR16> Prompt(HiiFetchString(HiiHandle, StringId, NULL));
  return ShellPromptAnswer(Type, Prompt.Get(), Response);
}
