// Scripts, pipes and other images: this shell does not run them yet, so
// each is refused with EFI_UNSUPPORTED, which the command line reports.
#include "Shell.h"

EFI_STATUS ShellRunScript(const CHAR16 *, const CHAR16 *, EFI_SHELL_PARAMETERS_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS ShellRunPipe(const CHAR16 *) { return EFI_UNSUPPORTED; }

EFI_STATUS ShellStartImage(const EFI_DEVICE_PATH_PROTOCOL *, const CHAR16 *, EFI_STATUS *) {
  return EFI_UNSUPPORTED;
}
