// A driver that does nothing but say it ran: under a security check that
// refuses it, that line must never appear.
#include <Uefi.h>

// Relocated data, so the image carries base relocations as every image of
// the firmware does.
const CHAR16 kStarted[] = u"LoadRefused: started\r\n";
const CHAR16 *volatile gStarted = kStarted;

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SystemTable->ConOut->OutputString(SystemTable->ConOut, (CHAR16 *)gStarted);
  return EFI_SUCCESS;
}
