// The platform's verdict on an image, through the first security PPI that
// was installed. Without one, an image runs unless it is signed and its
// check failed or did not run: unsigned images run, as a policy.
#include "ImageInternal.h"

#include <Library/DebugLib.h>
#include <Ppi/Security2.h>

namespace {
const EFI_GUID kSecurityPpiGuid = EFI_PEI_SECURITY2_PPI_GUID;
const EFI_PEI_NOTIFY_DESCRIPTOR kSecurityNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&kSecurityPpiGuid), OnSecurityPpi};
} // namespace

EFI_STATUS EFIAPI OnSecurityPpi(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                VOID *Ppi) {
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(const_cast<const EFI_PEI_SERVICES **>(PeiServices));
  if (State != NULL && State->SecurityPpi == NULL) {
    State->SecurityPpi = static_cast<EFI_PEI_SECURITY2_PPI *>(Ppi);
  }
  return EFI_SUCCESS;
}

VOID PeiRegisterSecurityNotify(PEI_DISPATCHER_STATE *State) {
  const EFI_PEI_SERVICES **Services = PeiServicesOf(State);
  EFI_STATUS Status = (*Services)->NotifyPpi(Services, &kSecurityNotify);
  ASSERT_EFI_ERROR(Status);
}

EFI_STATUS CheckImageAuthentication(PEI_DISPATCHER_STATE *State, UINT32 AuthenticationStatus,
                                    EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE FileHandle) {
  if (State != NULL && State->SecurityPpi != NULL) {
    BOOLEAN Defer = FALSE;
    EFI_STATUS Status = State->SecurityPpi->AuthenticationState(PeiServicesOf(State), State->SecurityPpi,
                                                                AuthenticationStatus, FvHandle, FileHandle, &Defer);
    return Defer ? EFI_SECURITY_VIOLATION : Status;
  }
  if ((AuthenticationStatus & EFI_AUTH_STATUS_IMAGE_SIGNED) != 0 &&
      (AuthenticationStatus & (EFI_AUTH_STATUS_NOT_TESTED | EFI_AUTH_STATUS_TEST_FAILED)) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_NOT_FOUND;
}
