// Pipes: this shell does not run them yet, so a pipe line is refused with
// EFI_UNSUPPORTED, which the command line reports.
#include "Shell.h"

EFI_STATUS ShellRunPipe(const CHAR16 *) { return EFI_UNSUPPORTED; }
