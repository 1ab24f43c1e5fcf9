// Reads tokens through the driver phase's configuration database protocol
// and prints them, one line each ("token <n> = 0x<value>"): the numbers
// given as load options, or those that other modules rely on. Then sets the
// resolution in use (31, 32) and prints it again, as the setup application
// does. Exit status: the protocol's absence or a failed set.
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ConfigDb.h>

VOID UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

const EFI_GUID kFullGuid = PCD_FULL_PROTOCOL_GUID;
const UINTN kTokens[] = {1, 8, 9, 10, 16, 26, 27, 30, 31, 32, 33};

VOID Show(PCD_FULL_PROTOCOL *Pcd, UINTN Token) {
  UINT64 Value = 0;
  switch (Pcd->GetSize(Token)) {
    case 1:
      Value = Pcd->Get8(Token);
      break;
    case 2:
      Value = Pcd->Get16(Token);
      break;
    case 4:
      Value = Pcd->Get32(Token);
      break;
    default:
      Value = Pcd->Get64(Token);
      break;
  }
  ConOutPrint(u"token %u = 0x%lx\n", (UINT32)Token, Value);
}

}  // namespace

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  PCD_FULL_PROTOCOL *Pcd = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&kFullGuid), NULL, (VOID **)&Pcd))) {
    ConOutPrint(u"no configuration database\n");
    return EFI_NOT_FOUND;
  }
  for (UINTN Token : kTokens) {
    Show(Pcd, Token);
  }
  EFI_STATUS Status = Pcd->Set32(31, 1024);
  if (!EFI_ERROR(Status)) {
    Status = Pcd->Set32(32, 768);
  }
  if (EFI_ERROR(Status)) {
    ConOutPrint(u"set failed: %r\n", Status);
    return Status;
  }
  Show(Pcd, 31);
  Show(Pcd, 32);
  return EFI_SUCCESS;
}
