// Sets configuration tokens through ConfigDbEarly as the machine start-up
// module will: the processor counts, the host bridge's device id (read from
// the real bridge), a 64-bit window size and a flag, by number, and the
// default-store id by GUID; then reads them back and prints them, so a boot
// test can compare them with the database HOB the DXE loader dumps.
//
//   VmConfigDbProbe: token <n> = <value>
//   VmConfigDbProbe: plain tokens <count>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Pi/PiPeiCis.h>
#include <Ppi/ConfigDb.h>

namespace {

const EFI_GUID kFullPpiGuid = PCD_FULL_PPI_GUID;
const EFI_GUID kTokenSpace = TESSEL_MODULE_PKG_TOKEN_SPACE_GUID;

UINT16 HostBridgeDeviceId() {
  IoWrite32(0xCF8, 0x80000000);
  return (UINT16)(IoRead32(0xCFC) >> 16);
}

}  // namespace

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  PCD_FULL_PPI *Pcd = NULL;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &kFullPpiGuid, 0, NULL, (VOID **)&Pcd);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "VmConfigDbProbe: no configuration database: %r\n", Status));
    return Status;
  }
  EFI_STATUS Sets[] = {
      Pcd->SetBool(1, TRUE),
      Pcd->Set32(8, 1),
      Pcd->Set32(9, 8),
      Pcd->Set16(10, HostBridgeDeviceId()),
      Pcd->Set64(16, 0x1000000000ULL),
      Pcd->Set16Ex(&kTokenSpace, 0x30004, 0),
      // Refused: the wrong width leaves the value alone.
      Pcd->Set64(8, 2) == EFI_INVALID_PARAMETER ? EFI_SUCCESS : EFI_DEVICE_ERROR,
  };
  for (EFI_STATUS S : Sets) {
    if (EFI_ERROR(S)) {
      DEBUG((DEBUG_ERROR, "VmConfigDbProbe: a set failed: %r\n", S));
      return S;
    }
  }
  DEBUG((DEBUG_INFO, "VmConfigDbProbe: token 1 = 0x%x\n", (UINT32)Pcd->GetBool(1)));
  DEBUG((DEBUG_INFO, "VmConfigDbProbe: token 8 = 0x%x\n", Pcd->Get32(8)));
  DEBUG((DEBUG_INFO, "VmConfigDbProbe: token 9 = 0x%x\n", Pcd->Get32(9)));
  DEBUG((DEBUG_INFO, "VmConfigDbProbe: token 10 = 0x%x\n", (UINT32)Pcd->Get16(10)));
  DEBUG((DEBUG_INFO, "VmConfigDbProbe: token 16 = 0x%lx\n", Pcd->Get64(16)));
  UINTN Count = 0;
  for (UINTN Token = 0; Pcd->GetNextToken(NULL, &Token) == EFI_SUCCESS;) {
    Count++;
  }
  DEBUG((DEBUG_INFO, "VmConfigDbProbe: plain tokens 0x%x\n", (UINT32)Count));
  return EFI_SUCCESS;
}
