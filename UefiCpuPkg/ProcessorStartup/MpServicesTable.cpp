// The two MP services PPIs over the record, installed in one call.
#include <Library/PeiServicesLib.h>
#include <Ppi/MpServices.h>

#include "ProcessorStartup.h"

namespace {
MP_SERVICES_PPIS mMpServices;
}  // namespace

EFI_STATUS MpServicesInstall(MP_INIT_DATA *CpuMpData) {
  MpServicesPpisInit(&mMpServices, CpuMpData);
  return EarlyInstallPpi(mMpServices.Descriptors);
}
