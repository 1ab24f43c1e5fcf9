// The shell protocol's Execute: a line run in a fresh copy of the shell
// image (the normal case, so the line cannot disturb the running shell's
// state), or in the running shell when the user asked for no nesting.
#include "ShellImageInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// The child runs the one line and ends with its status. It is a new start
// of the shell image, so it is told not to do what a shell does for a user
// who just arrived: the banner, the map listing and "startup.nsh".
constexpr CHAR16 kNestedPrefix[] = u"Shell.efi -exit -nomap -noversion -nostartup ";

BOOLEAN ImageAsciiSameNoCase(const CHAR16 *Text, const CHAR16 *Word) {
  for (;; Text++, Word++) {
    CHAR16 A = (*Text >= u'A' && *Text <= u'Z') ? static_cast<CHAR16>(*Text - u'A' + u'a') : *Text;
    CHAR16 B = (*Word >= u'A' && *Word <= u'Z') ? static_cast<CHAR16>(*Word - u'A' + u'a') : *Word;
    if (A != B) {
      return FALSE;
    }
    if (A == 0) {
      return TRUE;
    }
  }
}

// Prefix followed by Line, in new pool.
CHAR16 *ImageNestedLine(const CHAR16 *Line) {
  UINTN PrefixLength = ARRAY_SIZE(kNestedPrefix) - 1;
  UINTN LineSize = StrSize(Line);
  UINTN Size = PrefixLength * sizeof(CHAR16) + LineSize;
  if (Size < LineSize) {
    return NULL;
  }
  auto *Whole = static_cast<CHAR16 *>(PoolAlloc(Size));
  if (Whole == NULL) {
    return NULL;
  }
  MemCopy(Whole, kNestedPrefix, PrefixLength * sizeof(CHAR16));
  MemCopy(Whole + PrefixLength, Line, LineSize);
  return Whole;
}

EFI_STATUS ImageExecuteNested(EFI_HANDLE *ParentImageHandle, const CHAR16 *CommandLine,
                              const CHAR16 *const *Environment, EFI_STATUS *StatusCode) {
  const EFI_DEVICE_PATH_PROTOCOL *Device =
      mShellImageServices.OwnDevicePath != NULL ? mShellImageServices.OwnDevicePath() : NULL;
  const EFI_DEVICE_PATH_PROTOCOL *File =
      mShellImageServices.OwnFilePath != NULL ? mShellImageServices.OwnFilePath() : NULL;
  if (Device == NULL || File == NULL) {
    return EFI_UNSUPPORTED;
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(DevicePathJoin(Device, File));
  if (Path.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<CHAR16> Line(ImageNestedLine(CommandLine));
  if (Line.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  return ShellStartImageEx(ParentImageHandle, Path.Get(), Line.Get(), Environment, StatusCode);
}

EFI_STATUS ImageExecuteInPlace(const CHAR16 *CommandLine, const CHAR16 *const *Environment,
                               EFI_STATUS *StatusCode) {
  if (mShellImageServices.RunLine == NULL) {
    return EFI_UNSUPPORTED;
  }
  // Saved and taken back only around an environment of the caller's, as
  // the nested way does: without one, what the line sets stays set either
  // way.
  LIST_LINK Saved;
  InitEmptyList(&Saved);
  if (Environment != NULL) {
    EFI_STATUS Status = ShellImageEnvApply(Environment, &Saved);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // A line that is no command (a script, a drive change, an unknown word)
  // sets no command status; its result stands in.
  constexpr EFI_STATUS kNoCommandStatus = MAX_UINTN;
  EFI_STATUS CommandStatus = kNoCommandStatus;
  EFI_STATUS Status = mShellImageServices.RunLine(CommandLine, &CommandStatus);
  if (CommandStatus == kNoCommandStatus) {
    CommandStatus = EFI_ERROR(Status) ? Status : EFI_SUCCESS;
  }
  if (StatusCode != NULL) {
    *StatusCode = CommandStatus;
  }
  if (Environment != NULL) {
    EFI_STATUS Restored = ShellImageEnvRestore(&Saved);
    if (!EFI_ERROR(Status)) {
      Status = Restored;
    }
  }
  return Status;
}

}  // namespace

BOOLEAN ShellImageNestingOff(VOID) {
  if (mShellImageServices.NoNestOption == NULL || !mShellImageServices.NoNestOption()) {
    return FALSE;
  }
  const CHAR16 *Value = mShellImageServices.GetEnv != NULL ? mShellImageServices.GetEnv(u"nonesting") : NULL;
  return Value != NULL && ImageAsciiSameNoCase(Value, u"True");
}

EFI_STATUS ShellImageExecute(EFI_HANDLE *ParentImageHandle, const CHAR16 *CommandLine,
                             const CHAR16 *const *Environment, EFI_STATUS *StatusCode) {
  if (ParentImageHandle == NULL || CommandLine == NULL ||
      StrnLenS(CommandLine, PcdMaximumUnicodeStringLength + 1) > PcdMaximumUnicodeStringLength) {
    return EFI_INVALID_PARAMETER;
  }
  if (ShellImageNestingOff()) {
    return ImageExecuteInPlace(CommandLine, Environment, StatusCode);
  }
  return ImageExecuteNested(ParentImageHandle, CommandLine, Environment, StatusCode);
}

EFI_STATUS EFIAPI EfiShellExecute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine, CHAR16 **Environment,
                                  EFI_STATUS *StatusCode) {
  return ShellImageExecute(ParentImageHandle, CommandLine, Environment, StatusCode);
}
