// Finding the shell this image runs under. The shell puts its parameters
// instance on the image handle of every command and image it starts, and
// its protocol either there or on its own handle.
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_SHELL_PROTOCOL *gEfiShellProtocol = NULL;
EFI_SHELL_PARAMETERS_PROTOCOL *gEfiShellParametersProtocol = NULL;

namespace {

VOID *OpenOnImage(const EFI_GUID &Guid) {
  VOID *Interface = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(gImageHandle, (EFI_GUID *)&Guid, &Interface, gImageHandle, NULL,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  return EFI_ERROR(Status) ? NULL : Interface;
}

VOID CloseOnImage(const EFI_GUID &Guid, EFI_HANDLE ImageHandle) {
  gBS->CloseProtocol(ImageHandle, (EFI_GUID *)&Guid, ImageHandle, NULL);
}

VOID BindOutput(VOID) {
  SHELL_OUTPUT_BINDING Binding = {};
  Binding.Shell = gEfiShellProtocol;
  Binding.Parameters = gEfiShellParametersProtocol;
  ShellOutputBind(gEfiShellProtocol != NULL && gEfiShellParametersProtocol != NULL ? &Binding : NULL);
}

}  // namespace

VOID ShellLibClearProtocols(VOID) {
  gEfiShellProtocol = NULL;
  gEfiShellParametersProtocol = NULL;
  ShellOutputBind(NULL);
}

EFI_STATUS ShellLibLocateProtocols(VOID) {
  gEfiShellProtocol = (EFI_SHELL_PROTOCOL *)OpenOnImage(gEfiShellProtocolGuid);
  if (gEfiShellProtocol == NULL) {
    VOID *Found = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gEfiShellProtocolGuid, NULL, &Found))) {
      gEfiShellProtocol = (EFI_SHELL_PROTOCOL *)Found;
    }
  }
  gEfiShellParametersProtocol = (EFI_SHELL_PARAMETERS_PROTOCOL *)OpenOnImage(gEfiShellParametersProtocolGuid);
  BindOutput();
  return gEfiShellProtocol != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ShellLibReleaseProtocols(EFI_HANDLE ImageHandle) {
  if (gEfiShellProtocol != NULL) {
    CloseOnImage(gEfiShellProtocolGuid, ImageHandle);
    gEfiShellProtocol = NULL;
  }
  if (gEfiShellParametersProtocol != NULL) {
    CloseOnImage(gEfiShellParametersProtocolGuid, ImageHandle);
    gEfiShellParametersProtocol = NULL;
  }
  BindOutput();
  return EFI_SUCCESS;
}

EFI_STATUS ShellLibRebind(VOID) {
  ShellLibReleaseProtocols(gImageHandle);
  return ShellLibLocateProtocols();
}

EFI_STATUS ShellArgsParse(const SHELL_OPTION_SPEC *OptionTable, SHELL_ARG_PACKAGE **Package, CHAR16 **ProblemParam,
                          BOOLEAN AlwaysAllowNumbers) {
  if (gEfiShellParametersProtocol == NULL) {
    if (Package == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    *Package = NULL;
    return EFI_SUCCESS;
  }
  return ShellArgsParseParameters(gEfiShellParametersProtocol, gEfiShellProtocol, OptionTable, Package,
                                  ProblemParam, AlwaysAllowNumbers);
}
