// pci -i over configuration spaces from outside: every line the
// explanation prints is formatted (so each format meets the values it is
// given) and every byte of every hex dump it makes is read, under the
// sanitizers; any read past the 4 KiB space fails the run.
#include <PciInternal.h>

#include <Library/PrintLib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

VOID Text(const CHAR16 *Format, VA_LIST Marker) {
  static CHAR16 Line[1024];
  WideBufVPrint(Line, sizeof(Line), Format, Marker);
}

volatile UINT8 gSum;

VOID Dump(UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *Data) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  for (UINTN I = 0; I < DataSize; I++) {
    gSum = gSum + Bytes[I];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // An allocation of exactly the space, so the sanitizers see any byte past it.
  std::vector<UINT8> Space(PCI_EXPRESS_CONFIG_SIZE, 0);
  if (Size != 0) {
    std::memcpy(Space.data(), Data, Size < Space.size() ? Size : Space.size());
  }
  UINT16 Only = Size > PCI_EXPRESS_CONFIG_SIZE + 1
                    ? (UINT16)(Data[PCI_EXPRESS_CONFIG_SIZE] | (Data[PCI_EXPRESS_CONFIG_SIZE + 1] << 8))
                    : 0xFFFF;
  PciSetSinks(Text, Dump);
  PciExplain(Space.data(), TRUE, 0xFFFF);
  PciExplain(Space.data(), TRUE, Only);
  PciExplain(Space.data(), FALSE, 0xFFFF);
  PciSetSinks(NULL, NULL);
  return 0;
}
