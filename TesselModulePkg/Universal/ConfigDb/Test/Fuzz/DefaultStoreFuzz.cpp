// Fuzzes the default-store buffer (a token value any early module may set):
// the store found in it is copied into a block of exactly its size and
// patched there, as into its HOB, for a few store ids and SKUs.
#include <Host/Machine.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ConfigDbEarly.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
  std::vector<UINT8> Buffer(Data, Data + Size);
  UINTN Offset = 0, StoreSize = 0;
  if (DefaultStoreLocate(Buffer.data(), Buffer.size(), &Offset, &StoreSize)) {
    if (Offset + StoreSize > Buffer.size()) {
      std::abort();
    }
    for (UINT16 Id = 0; Id < 3; Id++) {
      UINT8 *Store = static_cast<UINT8 *>(std::malloc(StoreSize));
      std::memcpy(Store, Buffer.data() + Offset, StoreSize);
      DefaultStorePatch(Buffer.data(), Buffer.size(), Id, Id == 2 ? 1 : 0, Store, StoreSize);
      std::free(Store);
    }
  }
  Host::Machine::Reset();
  return 0;
}
