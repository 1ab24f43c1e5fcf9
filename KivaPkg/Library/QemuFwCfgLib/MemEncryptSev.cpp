// Whether the guest runs with AMD SEV memory encryption: it decides whether
// the fw_cfg device may write guest memory by DMA.
#include <Library/CpuLib.h>
#include <Library/QemuFwCfgLib.h>

namespace {

constexpr UINT32 kCpuidExtendedMax = 0x80000000;
constexpr UINT32 kCpuidMemoryEncryption = 0x8000001F;
constexpr UINT32 kSevSupported = BIT1;
constexpr UINT32 kMsrSevStatus = 0xC0010131;

BOOLEAN mSevAnswered = FALSE;
BOOLEAN mSevEnabled = FALSE;

}  // namespace

BOOLEAN MemEncryptSevIsEnabled(VOID) {
  if (mSevAnswered) {
    return mSevEnabled;
  }
  BOOLEAN Enabled = FALSE;
  UINT32 MaxExtended = 0;
  CpuidLeaf(kCpuidExtendedMax, &MaxExtended, NULL, NULL, NULL);
  if (MaxExtended >= kCpuidMemoryEncryption) {
    UINT32 Eax = 0;
    CpuidLeaf(kCpuidMemoryEncryption, &Eax, NULL, NULL, NULL);
    // The status MSR exists only where the processor offers SEV.
    if ((Eax & kSevSupported) != 0 && (MsrRead64(kMsrSevStatus) & BIT0) != 0) {
      Enabled = TRUE;
    }
  }
  mSevEnabled = Enabled;
  mSevAnswered = TRUE;
  return Enabled;
}

VOID FwCfgResetState(VOID) {
  mSevAnswered = FALSE;
  mSevEnabled = FALSE;
  FwCfgSetPresence(TRUE, FALSE);
}
