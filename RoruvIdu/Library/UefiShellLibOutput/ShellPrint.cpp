// Printing with the shell's colour escapes, and the standard-output write
// beneath every print call.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellOutputInternal.h"

SHELL_OUTPUT_BINDING gShellOutputBinding = {};

namespace {

// 7999 characters and the terminator.
constexpr UINTN kPrintBufferSize = 16000;

// "^%" is protected too: the print engine drops a '%' it cannot read, and
// the walk needs it to print the literal.
constexpr const CHAR16 *kEscapes[] = {u"^%", u"%N", u"%E", u"%H", u"%B", u"%V"};
constexpr const CHAR16 *kProtectedEscapes[] = {u"^%%", u"%%N", u"%%E", u"%%H", u"%%B", u"%%V"};

// Writes Length characters of Text (not terminated there) to standard
// output, through a terminated copy in the caller's scratch space.
EFI_STATUS ShellPrintWriteRun(CHAR16 *Text, UINTN Length) {
  const CHAR16 Saved = Text[Length];
  Text[Length] = u'\0';
  const EFI_STATUS Status = ShellWriteToStdOut(Text);
  Text[Length] = Saved;
  return Status;
}

// Writes Text, turning its escapes into attribute changes on the console.
EFI_STATUS ShellPrintWalk(CHAR16 *Text, UINTN Original) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  EFI_STATUS Status = EFI_SUCCESS;
  CHAR16 *Walk = Text;
  while (*Walk != u'\0') {
    CHAR16 *Percent = Walk;
    while (*Percent != u'\0' && *Percent != u'%') {
      Percent++;
    }
    // A caret before the '%' is dropped from the text rather than stepped
    // back over on the screen, so that redirected output shows "%" alone
    // and the console cursor is never moved behind the output's back.
    const BOOLEAN Escaped = *Percent == u'%' && Percent > Walk && Percent[-1] == u'^';
    const UINTN RunLength = static_cast<UINTN>(Percent - Walk) - (Escaped ? 1 : 0);
    if (RunLength != 0) {
      Status = ShellPrintWriteRun(Walk, RunLength);
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    if (*Percent == u'\0') {
      break;
    }
    UINTN Attribute = 0;
    if (!Escaped && ShellOutputEscapeAttribute(Percent[1], Original, &Attribute)) {
      ConOut->SetAttribute(ConOut, Attribute);
      Walk = Percent + 2;
      continue;
    }
    Status = ShellWriteToStdOut(u"%");
    if (EFI_ERROR(Status)) {
      break;
    }
    Walk = Percent + 1;
  }
  return Status;
}

}  // namespace

VOID ShellOutputBind(const SHELL_OUTPUT_BINDING *Binding) {
  gShellOutputBinding = Binding != NULL ? *Binding : SHELL_OUTPUT_BINDING{};
}

BOOLEAN ShellOutputEscapeAttribute(CHAR16 Letter, UINTN Original, UINTN *Attribute) {
  const UINTN Background = Original & 0x70;
  switch (Letter) {
    case u'N':
      *Attribute = Original;
      return TRUE;
    case u'E':
      *Attribute = Background | EFI_YELLOW;
      return TRUE;
    case u'H':
      *Attribute = Background | EFI_WHITE;
      return TRUE;
    case u'B':
      *Attribute = Background | EFI_LIGHTBLUE;
      return TRUE;
    case u'V':
      *Attribute = Background | EFI_LIGHTGREEN;
      return TRUE;
    default:
      return FALSE;
  }
}

EFI_STATUS ShellPrintAtMarker(INT32 Col, INT32 Row, const CHAR16 *Format, VA_LIST Marker) {
  if (Format == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<CHAR16> First(static_cast<CHAR16 *>(PoolAllocZero(kPrintBufferSize)));
  PoolPtr<CHAR16> Second(static_cast<CHAR16 *>(PoolAllocZero(kPrintBufferSize)));
  if (First.Get() == NULL || Second.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  const UINTN Original = static_cast<UINTN>(ConOut->Mode->Attribute);

  // The print engine would eat the escapes; doubling their '%' lets them
  // through to the walk below.
  EFI_STATUS Status = EFI_SUCCESS;
  const CHAR16 *Protected = Format;
  CHAR16 *Target = First.Get();
  for (UINTN Index = 0; Index < ARRAY_SIZE(kEscapes) && *Protected != u'\0'; Index++) {
    Status = ShellCopyReplacing(Protected, Target, kPrintBufferSize, kEscapes[Index], kProtectedEscapes[Index],
                                FALSE);
    if (EFI_ERROR(Status)) {
      break;
    }
    Protected = Target;
    Target = Target == First.Get() ? Second.Get() : First.Get();
  }

  if (!EFI_ERROR(Status)) {
    // Target is the buffer not holding Protected (Format itself when empty).
    WideBufVPrint(Target, kPrintBufferSize, Protected, Marker);
    if (Col != -1 && Row != -1) {
      ConOut->SetCursorPosition(ConOut, static_cast<UINTN>(Col), static_cast<UINTN>(Row));
    }
    Status = ShellPrintWalk(Target, Original);
  }

  ConOut->SetAttribute(ConOut, Original);
  return Status;
}

EFI_STATUS EFIAPI ShellPrintAt(INT32 Col, INT32 Row, const CHAR16 *Format, ...) {
  if (Format == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  const EFI_STATUS Status = ShellPrintAtMarker(Col, Row, Format, Marker);
  VA_END(Marker);
  return Status;
}

EFI_STATUS EFIAPI ShellPrintHiiAt(INT32 Col, INT32 Row, const CHAR8 *Language, EFI_STRING_ID StringId,
                                  EFI_HII_HANDLE HiiHandle, ...) {
  CHAR16 *Format = HiiFetchString(HiiHandle, StringId, Language);
  if (Format == NULL) {
    return EFI_DEVICE_ERROR;
  }
  VA_LIST Marker;
  VA_START(Marker, HiiHandle);
  const EFI_STATUS Status = ShellPrintAtMarker(Col, Row, Format, Marker);
  VA_END(Marker);
  PoolFree(Format);
  return Status;
}

EFI_STATUS ShellWriteToStdOut(const CHAR16 *String) {
  UINTN Size = StrSize(String) - sizeof(CHAR16);
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  const SHELL_OUTPUT_BINDING &Bound = gShellOutputBinding;
  if (Bound.Shell != NULL && Bound.Parameters != NULL) {
    return Bound.Shell->WriteFile(Bound.Parameters->StdOut, &Size, const_cast<CHAR16 *>(String));
  }
  if (Bound.OldStdOut != NULL) {
    // The older shell's console file counts characters, its redirection
    // targets bytes.
    if (Bound.OldRedirectionCount == NULL || *Bound.OldRedirectionCount == 0) {
      Size /= 2;
    }
    return Bound.OldStdOut->Write(Bound.OldStdOut, &Size, const_cast<CHAR16 *>(String));
  }
  ASSERT_TEXT(FALSE, "((BOOLEAN)(0==1))");
  return EFI_UNSUPPORTED;
}

BOOLEAN ShellBreakRequested(VOID) {
  const SHELL_OUTPUT_BINDING &Bound = gShellOutputBinding;
  if (Bound.Shell != NULL) {
    // CheckEvent clears the signal it reports. Signalled again, the break
    // stays in force for the rest of the line: the next file of a command,
    // the command itself and every script around it must all see it.
    if (gBS->CheckEvent(Bound.Shell->ExecutionBreak) != EFI_SUCCESS) {
      return FALSE;
    }
    gBS->SignalEvent(Bound.Shell->ExecutionBreak);
    return TRUE;
  }
  if (Bound.OldBreakRequested != NULL) {
    return Bound.OldBreakRequested();
  }
  return FALSE;
}
