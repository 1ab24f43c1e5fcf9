// The MP services PPIs over the record, installed together.
#include <Library/PeiServicesLib.h>
#include <Ppi/MpServices.h>

#include "ProcessorStartup.h"

namespace {
// The members find the record through the block, which must outlive the
// early phase: the module's own data.
MP_SERVICES_PPIS mMpServicesPpis;
}  // namespace

EFI_STATUS MpServicesInstall(MP_INIT_DATA *CpuMpData) {
  MpServicesPpisInit(&mMpServicesPpis, CpuMpData);
  return EarlyInstallPpi(mMpServicesPpis.Descriptors);
}
