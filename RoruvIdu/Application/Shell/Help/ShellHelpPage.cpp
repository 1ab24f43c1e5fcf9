// Reading a manual page: its title line, then the body lines of the wanted
// sections, through the shell library's line reader.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>

#include "ShellHelpInternal.h"
#include "ShellStdFiles.h"

namespace {

constexpr UINTN kLineChars = kShellHelpLineBytes / sizeof(CHAR16);

BOOLEAN IsBlank(CHAR16 C) { return C == u' ' || C == u'\t'; }

CHAR16 UpperAscii(CHAR16 C) { return C >= u'a' && C <= u'z' ? (CHAR16)(C - u'a' + u'A') : C; }

const CHAR16 *SkipBlanks(const CHAR16 *Text) {
  while (IsBlank(*Text)) {
    Text++;
  }
  return Text;
}

// Line begins (after Indent blanks allowed or not) with the three-character
// Request, which ends at a blank, a tab or the end of the line. The text
// after the request and its blanks, or NULL.
const CHAR16 *AfterRequest(const CHAR16 *Line, const CHAR16 *Request, BOOLEAN Indent) {
  const CHAR16 *At = Indent ? SkipBlanks(Line) : Line;
  if (At[0] != Request[0] || At[1] != Request[1] || At[2] != Request[2]) {
    return NULL;
  }
  if (At[3] != 0 && !IsBlank(At[3])) {
    return NULL;
  }
  return SkipBlanks(At + 3);
}

const CHAR16 *TitleName(const CHAR16 *Line) { return AfterRequest(Line, u".TH", TRUE); }

// The page's name against the command's: the page's name decides where
// the compare ends, so "ls" is the page of "lsx" as well.
EFI_STATUS CompareTitle(const CHAR16 *PageName, const CHAR16 *Name) {
  for (UINTN Index = 0;; Index++) {
    CHAR16 C = PageName[Index];
    if (Index > 0 && IsBlank(C)) {
      return EFI_SUCCESS;
    }
    if (C == 0 || UpperAscii(C) != UpperAscii(Name[Index])) {
      return EFI_NOT_FOUND;
    }
  }
}

const CHAR16 *LastElement(const CHAR16 *Command) {
  const CHAR16 *Last = Command;
  for (const CHAR16 *C = Command; *C != 0; C++) {
    if (*C == u'/' || *C == u':' || *C == u'\\') {
      Last = C + 1;
    }
  }
  return Last;
}

// Reads one line into Line (kLineChars). A cut line counts as read. FALSE
// at the end of the file with nothing read, or on a read error (in
// *Status).
BOOLEAN NextLine(SHELL_FILE_HANDLE Handle, CHAR16 *Line, BOOLEAN *Ascii, BOOLEAN *Last, EFI_STATUS *Status) {
  UINTN Size = kShellHelpLineBytes;
  Line[0] = 0;
  EFI_STATUS Read = ShellFileHandleReadLine(Handle, Line, &Size, /* Truncate */ TRUE, Ascii);
  *Status = EFI_SUCCESS;
  *Last = Read == EFI_END_OF_FILE;
  if (EFI_ERROR(Read) && Read != EFI_END_OF_FILE && Read != EFI_BUFFER_TOO_SMALL) {
    *Status = Read;
    return FALSE;
  }
  Line[kLineChars - 1] = 0;
  return !(*Last && Line[0] == 0);
}

// TRUE when the list holds Name (Length characters) followed by ',' or by
// the end of the list.
BOOLEAN SectionListed(const CHAR16 *Sections, const CHAR16 *Name, UINTN Length) {
  if (Length == 0) {
    return FALSE;
  }
  for (const CHAR16 *At = Sections; *At != 0; At++) {
    UINTN Index = 0;
    while (Index < Length && At[Index] == Name[Index]) {
      Index++;
    }
    if (Index == Length && (At[Index] == u',' || At[Index] == 0)) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN SectionSelected(const CHAR16 *Sections, const CHAR16 *Name) {
  if (Sections == NULL) {
    return TRUE;
  }
  // Blanks after the name are no part of it.
  UINTN Length = StrnLenS(Name, kLineChars);
  while (Length > 0 && IsBlank(Name[Length - 1])) {
    Length--;
  }
  return SectionListed(Sections, Name, Length);
}

// The growing help text: Length characters in use of Size bytes.
struct HelpBuilder {
  CHAR16 *Text;
  UINTN Size;
  UINTN Length;
};

// Appends Line and CR LF, doubling the room as it runs out.
EFI_STATUS HelpAppendLine(HelpBuilder &Help, const CHAR16 *Line) {
  UINTN LineLength = StrnLenS(Line, kLineChars);
  UINTN Added = LineLength + 2;
  if (Help.Length > PcdMaximumUnicodeStringLength || Added > PcdMaximumUnicodeStringLength - Help.Length) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Needed = (Help.Length + Added + 1) * sizeof(CHAR16);
  if (Needed > Help.Size) {
    UINTN NewSize = Help.Size < 256 ? 256 : Help.Size;
    while (NewSize < Needed) {
      NewSize *= 2;
    }
    CHAR16 *Grown = Help.Text == NULL ? (CHAR16 *)PoolAllocZero(NewSize)
                                      : (CHAR16 *)PoolRealloc(Help.Size, NewSize, Help.Text);
    if (Grown == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Help.Text = Grown;
    Help.Size = NewSize;
  }
  CHAR16 *End = Help.Text + Help.Length;
  for (UINTN Index = 0; Index < LineLength; Index++) {
    End[Index] = Line[Index];
  }
  End[LineLength] = u'\r';
  End[LineLength + 1] = u'\n';
  End[LineLength + 2] = 0;
  Help.Length += Added;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ShellManFindTitle(SHELL_FILE_HANDLE Handle, const CHAR16 *Command, BOOLEAN *Ascii) {
  if (Handle == NULL || Command == NULL || Ascii == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Name = LastElement(Command);
  CHAR16 Line[kLineChars];
  BOOLEAN Last = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
  while (NextLine(Handle, Line, Ascii, &Last, &Status)) {
    const CHAR16 *PageName = TitleName(Line);
    if (PageName != NULL) {
      // Only the first title decides, whatever pages follow it.
      return CompareTitle(PageName, Name);
    }
    if (Last) {
      break;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ShellManFindSections(SHELL_FILE_HANDLE Handle, const CHAR16 *Sections, CHAR16 **HelpText,
                                UINTN *HelpSize, BOOLEAN Ascii) {
  if (Handle == NULL || HelpText == NULL || HelpSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ASSERT(*HelpText != NULL || *HelpSize == 0);
  if (*HelpText == NULL && *HelpSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  HelpBuilder Help = {*HelpText, *HelpSize, 0};
  if (Help.Text != NULL) {
    Help.Length = StrnLenS(Help.Text, Help.Size / sizeof(CHAR16));
    if (Help.Length == Help.Size / sizeof(CHAR16)) {
      // No terminator inside the allocation: nothing can be appended.
      return EFI_INVALID_PARAMETER;
    }
  }

  CHAR16 Line[kLineChars];
  BOOLEAN Selected = FALSE;
  BOOLEAN Appended = FALSE;
  BOOLEAN Last = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_STATUS Result = EFI_NOT_FOUND;
  while (NextLine(Handle, Line, &Ascii, &Last, &Status)) {
    if (Line[0] == u'#') {
      // A comment.
    } else if (TitleName(Line) != NULL) {
      break;
    } else if (const CHAR16 *Name = AfterRequest(Line, u".SH", FALSE); Name != NULL) {
      Selected = SectionSelected(Sections, Name);
    } else if (Selected) {
      EFI_STATUS Added = HelpAppendLine(Help, Line);
      if (EFI_ERROR(Added)) {
        *HelpText = Help.Text;
        *HelpSize = Help.Size;
        return Added;
      }
      Appended = TRUE;
    }
    if (Last) {
      break;
    }
  }
  if (EFI_ERROR(Status)) {
    Result = Status;
  }
  *HelpText = Help.Text;
  *HelpSize = Help.Size;
  return Appended ? EFI_SUCCESS : Result;
}

EFI_STATUS ShellHelpReadPage(SHELL_FILE_HANDLE Handle, const CHAR16 *Command, const CHAR16 *Sections,
                             CHAR16 **HelpText) {
  *HelpText = NULL;
  BOOLEAN Ascii = FALSE;
  EFI_STATUS Status = ShellManFindTitle(Handle, Command, &Ascii);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Size = 0;
  Status = ShellManFindSections(Handle, Sections, HelpText, &Size, Ascii);
  if (EFI_ERROR(Status) && *HelpText != NULL) {
    PoolFree(*HelpText);
    *HelpText = NULL;
  }
  return Status;
}

EFI_STATUS ShellHelpReadText(const CHAR16 *Text, const CHAR16 *Command, const CHAR16 *Sections,
                             CHAR16 **HelpText) {
  *HelpText = NULL;
  // Another driver's text: its length is only trusted up to the limit.
  UINTN Length = StrnLenS(Text, PcdMaximumUnicodeStringLength + 1);
  if (Length > PcdMaximumUnicodeStringLength) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_FILE_PROTOCOL *File = ShellMemoryFileCreate(/* Unicode */ TRUE);
  if (File == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Bytes = Length * sizeof(CHAR16);
  EFI_STATUS Status = File->Write(File, &Bytes, (VOID *)Text);
  if (!EFI_ERROR(Status)) {
    Status = File->SetPosition(File, 0);
  }
  if (EFI_ERROR(Status)) {
    File->Close(File);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = ShellHelpReadPage(File, Command, Sections, HelpText);
  File->Close(File);
  return Status;
}
