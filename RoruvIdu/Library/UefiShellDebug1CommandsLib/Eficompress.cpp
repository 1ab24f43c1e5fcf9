// eficompress infile outfile
#include "Debug1FileIo.h"
#include "Debug1Internal.h"

#include <Compress.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

namespace {

// Compresses one file into another, holding both completely in memory. EficompressCommandHandler
// gets the two names through Debug1ParseTwoFiles and passes them to Eficompress, which opens the
// input with Debug1OpenInput, codes it and writes the output last. Each step prints its own error
// where it occurs, so callers only hand the shell status on.
const SHELL_OPTION_SPEC kNoOptions[] = {{NULL, OptionKindEnd}};

SHELL_STATUS StatusOf(EFI_STATUS Status) {
  return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
}

SHELL_STATUS Eficompress(const CHAR16 *InName, const CHAR16 *OutName) {
  const CHAR16 *Me = u"eficompress";
  // The input is read and coded before the output is touched, so an input
  // that cannot be had leaves no output file behind.
  PoolPtr<CHAR16> InPath;
  ShellFileOwner In;
  SHELL_STATUS Opened = Debug1OpenInput(Me, InName, OutName, InPath.Out(), In.Out());
  if (Opened != SHELL_SUCCESS) {
    return Opened;
  }
  UINT8 *Read = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = Debug1ReadWholeFile(In.Get(), COMPRESS_MAX_SOURCE_SIZE, &Read, &Size);
  // Takes ownership at once, so each return below frees the buffer.
  PoolPtr<UINT8> Source(Read);
  if (Status == EFI_BAD_BUFFER_SIZE) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_TOO_LARGE, gShellDebug1HiiHandle, Me, InName);
    return SHELL_BAD_BUFFER_SIZE;
  }
  // Running out of memory is let through here and reported by the shared failure branch after the
  // coding step.
  if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_READ_FAIL, gShellDebug1HiiHandle, Me, InName);
    return SHELL_DEVICE_ERROR;
  }
  In.Reset();

  PoolPtr<UINT8> Output;
  UINT64 OutSize = 0;
  if (!EFI_ERROR(Status)) {
    // A first guess with room for a little growth spares the size query's
    // whole extra compression for most files; a larger output is coded
    // again into the size the first run found.
    OutSize = static_cast<UINT64>(Size) + Size / 8 + 4096;
    // For 8000 bytes the first buffer is 8000 + 1000 + 4096 = 13096. If that is too small,
    // CompressBuffer has put the needed size in OutSize and the second round allocates it; any
    // other result ends the loop.
    for (UINTN Try = 0; Try < 2; Try++) {
      // OutSize has 64 bits, so on a 32-bit build it might not fit UINTN; that case counts as out
      // of memory instead of being cut short.
      Output.Reset(OutSize <= MAX_UINTN ? static_cast<UINT8 *>(PoolAllocZero(static_cast<UINTN>(OutSize))) : NULL);
      Status = Output.Get() == NULL ? EFI_OUT_OF_RESOURCES : CompressBuffer(Source.Get(), Size, Output.Get(), &OutSize);
      if (Status != EFI_BUFFER_TOO_SMALL) {
        break;
      }
    }
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_EFICOMPRESS_FAIL, gShellDebug1HiiHandle, Status);
    return StatusOf(Status);
  }

  Debug1WriteStep Step;
  Status = Debug1WriteNewFile(OutName, Output.Get(), static_cast<UINTN>(OutSize), &Step);
  if (EFI_ERROR(Status)) {
    // Step tells whether opening or writing failed, which selects both the message and the status.
    ShellPrintHiiAt(-1, -1, NULL, Step == Debug1WriteStep::Open ? STR_GEN_FILE_OPEN_FAIL : STR_GEN_WRITE_FAIL,
                    gShellDebug1HiiHandle, Me, OutName);
    return Step == Debug1WriteStep::Open ? SHELL_NOT_FOUND : SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

}  // namespace

// A path stored in *InPath stays the caller's to free, even when a later check fails.
SHELL_STATUS Debug1OpenInput(const CHAR16 *CommandName, const CHAR16 *InName, const CHAR16 *OutName, CHAR16 **InPath,
                             SHELL_FILE_HANDLE *In) {
  *InPath = ShellLocateFile(InName);
  if (*InPath == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_NF, gShellDebug1HiiHandle, CommandName, InName);
    return SHELL_NOT_FOUND;
  }
  BOOLEAN Rejected = FALSE;
  const CHAR16 *const Names[] = {*InPath, OutName};
  // Both names are checked before returning, so two directories give two messages.
  for (const CHAR16 *Name : Names) {
    if (ShellPathIsDirectory(Name) == EFI_SUCCESS) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_DIR_NOT_ALLOWED, gShellDebug1HiiHandle, CommandName, Name);
      Rejected = TRUE;
    }
  }
  if (Rejected) {
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(ShellOpenPath(*InPath, In, EFI_FILE_MODE_READ))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, CommandName, InName);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_ARG_PACKAGE *Debug1ParseTwoFiles(const CHAR16 *CommandName, SHELL_STATUS *Status) {
  SHELL_ARG_PACKAGE *Package = Debug1Parse(CommandName, kNoOptions, FALSE, Status);
  if (Package == NULL) {
    return NULL;
  }
  UINTN Count = ShellArgsPositionalCount(Package);
  // Position 0 is the command's own name, so two files make three.
  if (Count != 3) {
    ShellPrintHiiAt(-1, -1, NULL, Count > 3 ? STR_GEN_TOO_MANY : STR_GEN_TOO_FEW, gShellDebug1HiiHandle,
                    CommandName);
    // The caller sees only NULL and could not free the package itself.
    ShellArgsFree(Package);
    *Status = SHELL_INVALID_PARAMETER;
    return NULL;
  }
  return Package;
}

SHELL_STATUS EFIAPI EficompressCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  Debug1Args Args(Debug1ParseTwoFiles(u"eficompress", &Status));
  SHELL_ARG_PACKAGE *Package = Args.Get();
  if (Package == NULL) {
    return Status;
  }
  // The names belong to the package, so Args has to live until this call returns.
  Status = Eficompress(ShellArgsPositional(Package, 1), ShellArgsPositional(Package, 2));
  return Status;
}
