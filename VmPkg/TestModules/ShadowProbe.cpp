// Registers itself for shadowing and says where it runs each time it is
// called: in place from the early-phase volume, or from permanent memory.
// Built twice: dispatched before permanent memory exists (called again after
// the core moved) and after (called again at once).
#include <Library/DebugLib.h>
#include <Pi/PiPeiCis.h>

#include "../Include/VmTestPpis.h"

namespace {

// Aligned as the image's sections are: it lies on that boundary only if the
// image base does, which a TE image run in place shows (its header sits
// below the base by the bytes it stands for, not on the boundary).
alignas(64) const UINT8 kAligned[64] = {1};

} // namespace

EFI_IMAGE_ENTRY EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  UINTN Here = (UINTN)&_ModuleEntryPoint;
  DEBUG((DEBUG_INFO, "VmShadow: %a entry at %p %a\n", PROBE_NAME, (VOID *)Here,
         VmRunsInPlace(Here) ? "in place" : "from memory"));
  DEBUG((DEBUG_INFO, "VmShadow: %a 64-byte aligned data at %p\n", PROBE_NAME, (const VOID *)kAligned));
  EFI_STATUS Status = (*PeiServices)->RegisterForShadow(FileHandle);
  DEBUG((DEBUG_INFO, "VmShadow: %a RegisterForShadow: %r\n", PROBE_NAME, Status));
  return EFI_SUCCESS;
}
