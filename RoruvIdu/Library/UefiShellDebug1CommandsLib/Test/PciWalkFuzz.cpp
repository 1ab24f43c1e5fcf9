// Configuration spaces from outside, through the walks of the pci
// command's explanation: every capability found lies in the header, every
// extended capability in the space, once each, and every dump the
// explanation makes ends inside the space.
#include <PciWalk.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static UINT8 Space[PCI_EXPRESS_CONFIG_SIZE];
  std::memset(Space, 0, sizeof(Space));
  if (Size != 0) {
    std::memcpy(Space, Data, Size < sizeof(Space) ? Size : sizeof(Space));
  }
  for (unsigned Id = 0; Id < 0x20; Id++) {
    UINT8 At = PciFindCapability(Space, (UINT8)Id);
    if (At != 0 && (At < 0x40 || (At & 3) != 0 || Space[At] != Id)) {
      std::abort();
    }
  }
  static UINT16 Offsets[PCI_EXPRESS_CONFIG_SIZE / 4];
  UINTN Count = PciExtendedCapabilities(Space, Offsets, PCI_EXPRESS_CONFIG_SIZE / 4);
  static bool Seen[PCI_EXPRESS_CONFIG_SIZE];
  std::memset(Seen, 0, sizeof(Seen));
  for (UINTN I = 0; I < Count; I++) {
    UINT16 At = Offsets[I];
    if (At < 0x100 || At > 0xFFC || Seen[At]) {
      std::abort();
    }
    Seen[At] = true;
    for (UINTN Width = 0; Width <= 0x3F; Width += 0x3F) {
      if (At + PciExtendedCapabilitySize(Space, At, Width) > PCI_EXPRESS_CONFIG_SIZE) {
        std::abort();
      }
    }
  }
  return 0;
}
