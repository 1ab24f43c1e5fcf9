// efidecompress infile outfile
#include "Debug1FileIo.h"
#include "Debug1Internal.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Decompress.h>

namespace {

// Prints the general failure line with Status and picks the shell code to go with it.
// EFI_OUT_OF_RESOURCES keeps its own code, and any other status becomes SHELL_DEVICE_ERROR.
SHELL_STATUS Failed(EFI_STATUS Status) {
  ShellPrintHiiAt(-1, -1, NULL, STR_EFIDECOMPRESS_FAIL, gShellDebug1HiiHandle, Status);
  return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
}

// Prints the no-input line and then, for a real error, the line from Failed as well. Status may
// also be a success: GetInfo can succeed and report a size of 0, and then the first line stands
// alone with SHELL_NOT_FOUND.
SHELL_STATUS NotCompressed(const CHAR16 *InPath, EFI_STATUS Status) {
  ShellPrintHiiAt(-1, -1, NULL, STR_EFIDECOMPRESS_NOINPUT, gShellDebug1HiiHandle, InPath);
  return EFI_ERROR(Status) ? Failed(Status) : SHELL_NOT_FOUND;
}

SHELL_STATUS Efidecompress(const CHAR16 *InName, const CHAR16 *OutName) {
  const CHAR16 *Me = u"efidecompress";
  PoolPtr<CHAR16> InPath;
  ShellFileOwner In;
  SHELL_STATUS Opened = Debug1OpenInput(Me, InName, OutName, InPath.Out(), In.Out());
  if (Opened != SHELL_SUCCESS) {
    return Opened;
  }
  // The protocol takes 32-bit sizes.
  UINT8 *Read = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = Debug1ReadWholeFile(In.Get(), MAX_UINT32, &Read, &Size);
  // Source takes the buffer before Status is looked at, so each return below frees it.
  PoolPtr<UINT8> Source(Read);
  // The input handle is closed as soon as the bytes are in memory, well before the output is
  // opened for writing.
  In.Reset();
  if (Status == EFI_BAD_BUFFER_SIZE) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_TOO_LARGE, gShellDebug1HiiHandle, Me, InName);
    return SHELL_BAD_BUFFER_SIZE;
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    return NotCompressed(InPath.Get(), Status);
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_READ_FAIL, gShellDebug1HiiHandle, Me, InName);
    return SHELL_DEVICE_ERROR;
  }

  EFI_DECOMPRESS_PROTOCOL *Decompress = NULL;
  Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiDecompressProtocolGuid), NULL,
                               reinterpret_cast<VOID **>(&Decompress));
  if (EFI_ERROR(Status)) {
    return Failed(Status);
  }
  UINT32 DestinationSize = 0;
  UINT32 ScratchSize = 0;
  // The MAX_UINT32 limit given to the read is what makes the narrowing of Size lossless here and
  // in the Decompress call.
  Status = Decompress->GetInfo(Decompress, Source.Get(), static_cast<UINT32>(Size), &DestinationSize, &ScratchSize);
  if (EFI_ERROR(Status) || DestinationSize == 0) {
    return NotCompressed(InPath.Get(), Status);
  }
  PoolPtr<UINT8> Destination(static_cast<UINT8 *>(PoolAllocZero(DestinationSize)));
  // A decoder may need no scratch space. One byte is allocated then, so that NULL below can mean
  // nothing but a failed allocation, while the protocol is still told 0.
  PoolPtr<UINT8> Scratch(static_cast<UINT8 *>(PoolAllocZero(ScratchSize == 0 ? 1 : ScratchSize)));
  if (Destination.Get() == NULL || Scratch.Get() == NULL) {
    return Failed(EFI_OUT_OF_RESOURCES);
  }
  Status = Decompress->Decompress(Decompress, Source.Get(), static_cast<UINT32>(Size), Destination.Get(),
                                  DestinationSize, Scratch.Get(), ScratchSize);
  if (EFI_ERROR(Status)) {
    return Failed(Status);
  }
  // Neither buffer is needed once the data is decoded, so their memory goes back before the write
  // begins.
  Scratch.Reset();
  Source.Reset();

  // Only whole, decoded data replaces what the output held.
  Debug1WriteStep Step;
  Status = Debug1WriteNewFile(OutName, Destination.Get(), DestinationSize, &Step);
  if (EFI_ERROR(Status)) {
    // A failed open prints its own line and then the one from Failed. A failure in a later step
    // prints the general write error instead.
    if (Step == Debug1WriteStep::Open) {
      ShellPrintHiiAt(-1, -1, NULL, STR_EFIDECOMPRESS_OPEN_OUT, gShellDebug1HiiHandle, OutName, Status);
      return Failed(Status);
    }
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_WRITE_FAIL, gShellDebug1HiiHandle, Me, OutName);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI EfidecompressCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  // Args owns the package and lives until the handler returns, so the two names taken from it stay
  // valid throughout Efidecompress. When there is no package, the parser has already set Status to
  // the code to return.
  Debug1Args Args(Debug1ParseTwoFiles(u"efidecompress", &Status));
  SHELL_ARG_PACKAGE *Package = Args.Get();
  if (Package == NULL) {
    return Status;
  }
  Status = Efidecompress(ShellArgsPositional(Package, 1), ShellArgsPositional(Package, 2));
  return Status;
}
