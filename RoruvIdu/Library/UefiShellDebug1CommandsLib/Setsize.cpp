// setsize size file [file ...]
#include "Debug1Internal.h"

#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

namespace {

// Gives every file named on the command line the same new size. The handler parses and checks the
// size once, before touching a file, then passes the files one by one to SetsizeOne. That helper
// opens or creates the file, rewrites its information record and returns a shell status. The first
// failing file ends the run, and files already resized keep their new size.
const SHELL_OPTION_SPEC kSetsizeOptions[] = {{NULL, OptionKindEnd}};

SHELL_STATUS SetsizeOne(const CHAR16 *Name, UINT64 Size, BOOLEAN First) {
  ShellFileOwner File;
  EFI_STATUS Status = ShellOpenPath(Name, File.Out(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  // Opening without the create flag comes first, so a missing file is created only on this second
  // attempt. A failure of the first open for another reason also leads here.
  if (EFI_ERROR(Status)) {
    Status = ShellOpenPath(Name, File.Out(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
  }
  if (EFI_ERROR(Status) || File.Get() == NULL) {
    if (First) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_FILE, gShellDebug1HiiHandle, u"setsize");
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"setsize", Name);
    }
    return SHELL_INVALID_PARAMETER;
  }
  PoolPtr<EFI_FILE_INFO> Info(ShellHandleInfo(File.Get()));
  // Preset to an error because Status still holds the success of the open. Without it a NULL Info
  // would be reported as done.
  Status = EFI_NOT_FOUND;
  if (Info.Get() != NULL) {
    // The record that was read is sent back with only this field changed, so the other file
    // information stays as it was.
    Info->FileSize = Size;
    Status = gEfiShellProtocol->SetFileInfo(File.Get(), Info.Get());
  }
  if (Status == EFI_VOLUME_FULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SETSIZE_VOLUME_FULL, gShellDebug1HiiHandle, u"setsize");
    return SHELL_VOLUME_FULL;
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SETSIZE_FAILED, gShellDebug1HiiHandle, u"setsize", Name);
    return SHELL_INVALID_PARAMETER;
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_SETSIZE_DONE, gShellDebug1HiiHandle, Name);
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI SetsizeCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  Debug1Args Package(Debug1Parse(u"setsize", kSetsizeOptions, FALSE, &Status));
  if (Package.Get() == NULL) {
    return Status;
  }
  // Position 0 is not an operand: the size is at 1 and the files start at 2, so three is the least
  // useful count.
  if (ShellArgsPositionalCount(Package.Get()) < 3) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"setsize");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *SizeText = ShellArgsPositional(Package.Get(), 1);
  UINT64 Size = 0;
  if (!ShellIsNumber(SizeText, FALSE) || EFI_ERROR(ShellParseUint64(SizeText, &Size, FALSE, FALSE))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SETSIZE_BAD_SIZE, gShellDebug1HiiHandle, u"setsize");
    return SHELL_INVALID_PARAMETER;
  }
  for (UINTN Index = 2; Index < ShellArgsPositionalCount(Package.Get()) && Status == SHELL_SUCCESS; Index++) {
    Status = SetsizeOne(ShellArgsPositional(Package.Get(), Index), Size, Index == 2);
  }
  return Status;
}
