// The two MP services PPIs over the record, installed in one call: the
// tree's own first, then the PI one, which ends the list.
#include <Library/PeiServicesLib.h>
#include <Ppi/MpServices.h>

#include "ProcessorStartup.h"

namespace {
MP_SERVICES_PPIS mMpServices;
EFI_PEI_PPI_DESCRIPTOR mMpServicesList[2];
const EFI_GUID kMpServicesGuid = EFI_PEI_MP_SERVICES_PPI_GUID;
const EFI_GUID kMpServicesExtGuid = MP_SERVICES_EXT_PPI_GUID;
}  // namespace

EFI_STATUS MpServicesInstall(MP_INIT_DATA *CpuMpData) {
  MpServicesPpisInit(&mMpServices, CpuMpData);
  mMpServicesList[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID *>(&kMpServicesExtGuid), &mMpServices.Ext};
  mMpServicesList[1] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                        const_cast<EFI_GUID *>(&kMpServicesGuid), &mMpServices.Pi};
  return EarlyInstallPpi(mMpServicesList);
}
