// The shell's own command line: its parameters instance, filled from the
// image's load options or the variable "ShellOpt", and the options read
// from it.
#include "Shell.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellArgsLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>

#include "../ArgSplit/ShellArgSplit.h"
#include "../EnvStore/ShellEnvStore.h"
#include "ShellStrings.h"

namespace {

// Turns the shell's start-up text into a parameters protocol on the image handle, then into start
// settings in ShellInfoObject. ShellOwnParametersInstall comes first: it splits the text from
// FullCommandLine into Argv and publishes the instance, taking over a parent shell's instance if
// one is there. ShellOwnOptionsRead then walks the words, setting option bits from kOptions until
// it meets a file name, and the rest become that file's arguments. ShellOwnParametersRemove undoes
// the install and relies on the ParentParameters recorded there.
struct OptionName {
  const CHAR16 *Name;
  UINT16 Bit;
};

// A word must equal a whole entry, and its bit is ORed into Settings.Options, so repeats and any
// order are fine. "-delay" can also take the word after it, which ShellOwnOptionsRead handles
// itself.
const OptionName kOptions[] = {
    {u"-startup", kShellOptStartup},         {u"-nostartup", kShellOptNoStartup},
    {u"-noconsoleout", kShellOptNoConsoleOut}, {u"-noconsolein", kShellOptNoConsoleIn},
    {u"-nointerrupt", kShellOptNoInterrupt}, {u"-nomap", kShellOptNoMap},
    {u"-noversion", kShellOptNoVersion},     {u"-delay", kShellOptDelay},
    {u"-exit", kShellOptExit},               {u"-nonest", kShellOptNoNest},
};

// The command line as one terminated string: the load options over the
// start of the "ShellOpt" value, so load options win when there are any.
// The buffer always ends in a terminator of its own, whatever the two
// sources hold.
CHAR16 *FullCommandLine(const EFI_LOADED_IMAGE_PROTOCOL *Loaded) {
  UINTN VarSize = 0;
  // With no buffer and a size of 0 this only asks for the size: EFI_BUFFER_TOO_SMALL means the
  // variable exists and VarSize now holds its length in bytes.
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)u"ShellOpt", (EFI_GUID *)&gShellVariableGuid, NULL, &VarSize, NULL);
  ASSERT(Status == EFI_SUCCESS || Status == EFI_NOT_FOUND || Status == EFI_BUFFER_TOO_SMALL);
  UINTN OptionsSize = Loaded->LoadOptions != NULL ? Loaded->LoadOptionsSize : 0;
  UINTN DataSize = Status == EFI_BUFFER_TOO_SMALL ? VarSize : 0;
  // The buffer must hold the larger source, as both are written from its start: a 10-byte variable
  // and 6 bytes of load options give DataSize 10 and Room 13.
  if (DataSize < OptionsSize) {
    DataSize = OptionsSize;
  }
  if (DataSize == 0) {
    return NULL;
  }
  // Two bytes of terminator, and one more to round an odd size up.
  UINTN Room = DataSize + 3;
  // The sum wraps round for a size near the top of UINTN, and the pool block would then be smaller
  // than the copies below.
  if (Room < DataSize) {
    return NULL;
  }
  CHAR16 *Line = (CHAR16 *)PoolAllocZero(Room);
  if (Line == NULL) {
    return NULL;
  }
  if (Status == EFI_BUFFER_TOO_SMALL) {
    UINTN Size = VarSize;
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"ShellOpt", (EFI_GUID *)&gShellVariableGuid, NULL, &Size, Line))) {
      // A failed second read may leave part of a value behind, so the buffer is emptied before it
      // can be parsed as options.
      MemZero(Line, Room);
    }
  }
  if (OptionsSize != 0) {
    MemCopy(Line, Loaded->LoadOptions, OptionsSize);
  }
  return Line;
}

BOOLEAN SameOption(const CHAR16 *Word, const CHAR16 *Option) {
  // StriColl compares without regard to case, so "-NoMap" matches "-nomap".
  return ShellCollation->StriColl(ShellCollation, (CHAR16 *)Word, (CHAR16 *)Option) == 0;
}

// Appends Word to *Text with one blank before it when *Text is not empty,
// in double quotes when it holds a blank.
BOOLEAN AppendWord(CHAR16 **Text, const CHAR16 *Word) {
  // Quotes keep a word with blanks in one piece when the text is split again: adding the words a
  // and b c to an empty text gives a "b c".
  BOOLEAN Quote = StrStr(Word, u" ") != NULL;
  const CHAR16 *Format = Quote ? (*Text != NULL ? u" \"%s\"" : u"\"%s\"") : (*Text != NULL ? u" %s" : u"%s");
  // The join makes a new string, so the old one is freed only after it succeeds; on failure *Text
  // is unchanged and still the caller's.
  CHAR16 *Longer = StrJoinFormat(*Text, Format, Word);
  if (Longer == NULL) {
    return FALSE;
  }
  if (*Text != NULL) {
    PoolFree(*Text);
  }
  *Text = Longer;
  return TRUE;
}

}  // namespace

EFI_STATUS ShellOwnParametersInstall(EFI_HANDLE ImageHandle) {
  VOID *Parent = NULL;
  // Parameters already on the image's own handle mean that another shell started this one; finding
  // none makes it the root shell.
  if (EFI_ERROR(gBS->OpenProtocol(ImageHandle, (EFI_GUID *)&gEfiShellParametersProtocolGuid, &Parent, ImageHandle,
                                  NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    ShellInfoObject.StartedAsRoot = TRUE;
    ShellInfoObject.ParentParameters = NULL;
  } else {
    ShellInfoObject.StartedAsRoot = FALSE;
    ShellInfoObject.ParentParameters = (EFI_SHELL_PARAMETERS_PROTOCOL *)Parent;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL *Own =
      (EFI_SHELL_PARAMETERS_PROTOCOL *)PoolAllocZero(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL));
  ASSERT(Own != NULL);
  if (Own == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Recorded before the steps that can still fail, so ShellOwnParametersRemove can find the
  // instance.
  ShellInfoObject.NewShellParametersProtocol = Own;

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded,
                                        ImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 *Line = FullCommandLine(Loaded);
  if (Line != NULL) {
    Status = ShellParamsSplitCommandLine(Line, TRUE, &Own->Argv, &Own->Argc);
    PoolFree(Line);
    if (EFI_ERROR(Status)) {
      // A line with an unclosed quote (from a user or a variable, so no
      // assertion): the words before it are kept.
      Status = EFI_SUCCESS;
    }
  }

  // ShellMainLoop compares StdIn with &ShellStdInFile to choose between the line editor and
  // ReadFileLine, so a root shell must carry exactly this handle. A nested shell takes its
  // parent's handles and so keeps any redirection.
  if (ShellInfoObject.ParentParameters == NULL) {
    Own->StdIn = &ShellStdInFile;
    Own->StdOut = &ShellStdOutFile;
    Own->StdErr = &ShellStdErrFile;
    EFI_HANDLE Handle = ImageHandle;
    Status = gBS->InstallProtocolInterface(&Handle, (EFI_GUID *)&gEfiShellParametersProtocolGuid,
                                           EFI_NATIVE_INTERFACE, Own);
  } else {
    Own->StdIn = ShellInfoObject.ParentParameters->StdIn;
    Own->StdOut = ShellInfoObject.ParentParameters->StdOut;
    Own->StdErr = ShellInfoObject.ParentParameters->StdErr;
    // The parent's instance is swapped out, not freed: its pointer stays in ParentParameters so
    // that it can be put back at exit.
    Status = gBS->ReinstallProtocolInterface(ImageHandle, (EFI_GUID *)&gEfiShellParametersProtocolGuid,
                                             ShellInfoObject.ParentParameters, Own);
  }
  ASSERT_EFI_ERROR(Status);
  return Status;
}

VOID ShellOwnParametersRemove(EFI_HANDLE ImageHandle) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Own = ShellInfoObject.NewShellParametersProtocol;
  if (Own == NULL) {
    return;
  }
  // The handle must stop publishing Own before Own is freed, or a later lookup would get a pointer
  // to freed memory.
  if (ShellInfoObject.ParentParameters != NULL) {
    gBS->ReinstallProtocolInterface(ImageHandle, (EFI_GUID *)&gEfiShellParametersProtocolGuid, Own,
                                    ShellInfoObject.ParentParameters);
  } else {
    gBS->UninstallProtocolInterface(ImageHandle, (EFI_GUID *)&gEfiShellParametersProtocolGuid, Own);
  }
  ShellParamsFreeArgv(Own->Argv, Own->Argc);
  PoolFree(Own);
  // Makes a second call return at the top instead of freeing twice.
  ShellInfoObject.NewShellParametersProtocol = NULL;
}

// For the words shell, -nomap, -delay, 3, test.nsh, a this sets the two option bits, StartupDelay
// 3, FileName "test.nsh" and FileOptions "a".
EFI_STATUS ShellOwnOptionsRead(VOID) {
  SHELL_START_OPTIONS &Settings = ShellInfoObject.ShellInitSettings;
  EFI_SHELL_PARAMETERS_PROTOCOL *Params = gEfiShellParametersProtocol;
  if (Params == NULL) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Params->Argc; Index++) {
    const CHAR16 *Word = Params->Argv[Index];
    if (Word == NULL) {
      continue;
    }
    BOOLEAN Matched = FALSE;
    // The first word is looked up too, before it is passed over as the shell's name, so load
    // options that start directly with an option still count.
    for (const OptionName &Option : kOptions) {
      if (SameOption(Word, Option.Name)) {
        Settings.Options |= Option.Bit;
        Matched = TRUE;
        break;
      }
    }
    if (Matched) {
      // Both "-delay 5" and "-delay :5" work. The next word is used up only if it parses as a
      // number; otherwise StartupDelay keeps its value and the loop treats that word as an option
      // or file name.
      if (SameOption(Word, u"-delay") && Index + 1 < Params->Argc && Params->Argv[Index + 1] != NULL) {
        const CHAR16 *Delay = Params->Argv[Index + 1];
        if (*Delay == u':') {
          Delay++;
        }
        UINT64 Seconds = 0;
        if (!EFI_ERROR(ShellParseUint64(Delay, &Seconds, FALSE, FALSE))) {
          Settings.StartupDelay = (UINTN)Seconds;
          Index++;
        }
      }
      continue;
    }
    // An unknown option ends the reading with an error, while the bits set by earlier words stay
    // set.
    if (*Word == u'-') {
      ShellPrintHiiAt(-1, -1, NULL, STR_SHELL_BAD_ARGUMENT, ShellInfoObject.HiiHandle, Word);
      return EFI_INVALID_PARAMETER;
    }
    if (Index == 0) {
      // The name the shell was started by.
      continue;
    }
    CHAR16 *Name = NULL;
    if (!AppendWord(&Name, Word)) {
      return EFI_OUT_OF_RESOURCES;
    }
    // FileName is kept in quoted form if it holds a blank, because RunNamedFile pastes it straight
    // into a command line.
    Settings.FileName = Name;
    Settings.Options |= kShellOptNoStartup;
    // Everything after the file name belongs to the file, even words that look like shell options:
    // in "test.nsh -nomap" the shell's own no-map bit stays clear.
    for (Index++; Index < Params->Argc; Index++) {
      if (Params->Argv[Index] != NULL && !AppendWord(&Settings.FileOptions, Params->Argv[Index])) {
        PoolFree(Settings.FileName);
        Settings.FileName = NULL;
        return EFI_OUT_OF_RESOURCES;
      }
    }
    break;
  }
  return EFI_SUCCESS;
}
