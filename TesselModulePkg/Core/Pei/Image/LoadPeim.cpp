// Loading a module for the dispatcher through every installed load-file PPI.
#include "ImageInternal.h"

#include <Library/DebugLib.h>

namespace {
// Offers a module's file to the installed load-file PPIs in instance order until one loads it,
// then checks that the result suits the load mode and the machine. The entry point is already
// written when those checks fail, so callers must go by the status.
const EFI_GUID kLoadFilePpiGuid = EFI_PEI_LOAD_FILE_PPI_GUID;
} // namespace

EFI_STATUS LoadPeimImage(PEI_DISPATCHER_STATE *State, EFI_PEI_FILE_HANDLE FileHandle, UINTN Mode,
                         EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  if (State == NULL || EntryPoint == NULL || AuthenticationState == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_PEI_SERVICES **Services = PeiServicesOf(State);
  EFI_PHYSICAL_ADDRESS ImageAddress = 0;
  UINT64 ImageSize = 0;
  EFI_STATUS Status;
  for (UINTN Instance = 0;; Instance++) {
    EFI_PEI_PPI_DESCRIPTOR *Descriptor = NULL;
    VOID *Ppi = NULL;
    Status = (*Services)->LocatePpi(Services, &kLoadFilePpiGuid, Instance, &Descriptor, &Ppi);
    // Running out of instances ends the loop, so the caller gets the lookup's error, not that of
    // the last loader that failed.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    const auto *LoadFile = static_cast<const EFI_PEI_LOAD_FILE_PPI *>(Ppi);
    Status = LoadFile->LoadFile(LoadFile, FileHandle, &ImageAddress, &ImageSize, EntryPoint, AuthenticationState);
    if (!EFI_ERROR(Status)) {
      break;
    }
  }

  const VOID *Image = (const VOID *)(UINTN)ImageAddress;
  if (Mode == PEIM_LOAD_SHADOW) {
    // A copy in memory that cannot be relocated would be the same image in
    // the volume again.
    ASSERT_TEXT(Image != NULL, "ImageAddress != 0");
    BOOLEAN IsStrip = Image == NULL || PeCoffLoaderImageIsStripped(Image);
    ASSERT(!IsStrip);
    if (IsStrip) {
      return EFI_UNSUPPORTED;
    }
  }
  // Outside shadow mode an address of 0 gets this far; machine 0 matches no supported type, so it
  // ends as EFI_UNSUPPORTED.
  UINT16 Machine = Image != NULL ? PeCoffLoaderGetMachineType(Image) : 0;
  ASSERT(PeiImageMachineRuns(Machine));
  if (!PeiImageMachineRuns(Machine)) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
