// An application where a driver is wanted. Loading it must not run it, so
// its entry says so when it does run.
#include <Uefi.h>

// Relocated data, so the image carries base relocations as every image of
// the firmware does.
const CHAR16 kStarted[] = u"LoadNotDriver: started\r\n";
const CHAR16 *volatile gStarted = kStarted;

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SystemTable->ConOut->OutputString(SystemTable->ConOut, (CHAR16 *)gStarted);
  return EFI_SUCCESS;
}
