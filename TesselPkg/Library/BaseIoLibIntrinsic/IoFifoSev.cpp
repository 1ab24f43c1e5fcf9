// Whether string port instructions are usable. Under SEV without SEV-ES the
// hypervisor emulates a string instruction by reading guest memory, which it
// sees encrypted; single accesses go through registers and stay correct.
#include <Library/CpuLib.h>
#include <Library/IoLib.h>

namespace {

constexpr UINT32 kCpuidVersionInfo = 0x00000001;
constexpr UINT32 kCpuidHypervisorPresent = BIT31;  // leaf 1, ECX
constexpr UINT32 kCpuidExtendedMax = 0x80000000;
constexpr UINT32 kCpuidMemoryEncryption = 0x8000001F;
constexpr UINT32 kCpuidSevSupported = BIT1;  // leaf 0x8000001F, EAX
constexpr UINT32 kMsrSevStatus = 0xC0010131;
constexpr UINT64 kSevStatusMask = 0x3;     // bit 0 SEV on, bit 1 SEV-ES on
constexpr UINT64 kSevOnWithoutEs = 0x1;

}  // namespace

BOOLEAN IoFifoSevUnrollNeeded(VOID) {
  UINT32 Ecx = 0;
  CpuidLeaf(kCpuidVersionInfo, NULL, NULL, &Ecx, NULL);
  if ((Ecx & kCpuidHypervisorPresent) == 0) {
    return FALSE;
  }
  UINT32 MaxExtended = 0;
  CpuidLeaf(kCpuidExtendedMax, &MaxExtended, NULL, NULL, NULL);
  if (MaxExtended < kCpuidMemoryEncryption) {
    return FALSE;
  }
  UINT32 Eax = 0;
  CpuidLeaf(kCpuidMemoryEncryption, &Eax, NULL, NULL, NULL);
  if ((Eax & kCpuidSevSupported) == 0) {
    return FALSE;
  }
  // Only read the MSR once the processor says it exists.
  return (MsrRead64(kMsrSevStatus) & kSevStatusMask) == kSevOnWithoutEs ? TRUE : FALSE;
}
