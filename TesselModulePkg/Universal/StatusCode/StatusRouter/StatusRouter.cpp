// The router's entry: the first handler packet, then its two PPIs.
#include <Library/DebugLib.h>

#include "StatusRouter.h"

namespace {

constexpr EFI_GUID kStatusCodePpiGuid = EFI_PEI_STATUS_CODE_PPI_GUID;
constexpr EFI_GUID kRscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;

const EFI_PEI_PROGRESS_CODE_PPI kStatusCodePpi = {StatusCodeDispatch};
const EFI_PEI_RSC_HANDLER_PPI kRscHandlerPpi = {RscHandlerRegister, RscHandlerUnregister};

// The PI types want non-const pointers; nothing writes through them.
const EFI_PEI_PPI_DESCRIPTOR kStatusCodeDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&kStatusCodePpiGuid), const_cast<EFI_PEI_PROGRESS_CODE_PPI *>(&kStatusCodePpi)};
const EFI_PEI_PPI_DESCRIPTOR kRscHandlerDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&kRscHandlerPpiGuid), const_cast<EFI_PEI_RSC_HANDLER_PPI *>(&kRscHandlerPpi)};

}  // namespace

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI StatusRouterEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                    const EFI_PEI_SERVICES **PeiServices) {
  RscPacketCreate();

  EFI_STATUS Status = (*PeiServices)->InstallPpi(PeiServices, &kRscHandlerDescriptor);
  ASSERT_EFI_ERROR(Status);

  // A status code PPI that is already there (a simpler one of the platform)
  // gives way to this one, so every report reaches the handlers.
  EFI_PEI_PPI_DESCRIPTOR *Existing = NULL;
  Status = (*PeiServices)->LocatePpi(PeiServices, &kStatusCodePpiGuid, 0, &Existing, NULL);
  if (!EFI_ERROR(Status) && Existing != NULL) {
    Status = (*PeiServices)->ReInstallPpi(PeiServices, Existing, &kStatusCodeDescriptor);
  } else {
    Status = (*PeiServices)->InstallPpi(PeiServices, &kStatusCodeDescriptor);
  }
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}
