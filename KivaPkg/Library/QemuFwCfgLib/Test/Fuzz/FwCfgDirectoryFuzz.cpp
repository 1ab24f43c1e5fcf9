// Fuzzes what the fw_cfg device answers: the input is the file directory
// (item 0x19) and also every file's bytes; its first byte picks the road
// (DMA or the byte port). Lookups and flag files must end with a status,
// never read past an entry or walk a count the keys cannot hold.
#include <Host/Machine.h>
#include <Library/QemuFwCfgLib.h>

#include <cstdint>
#include <vector>

#include "../FwCfgDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Host::Machine::Reset();
  Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
  FwCfgResetState();
  FwCfgDevice Device;
  Device.DmaOffered = Size > 0 && (Data[0] & 1) != 0;
  Device.UseRawDirectory = true;
  Device.RawDirectory.assign(Data + (Size > 0 ? 1 : 0), Data + Size);
  for (UINT16 Key = 0x20; Key < 0x24; Key++) {
    Device.Items[Key] = Device.RawDirectory;
  }
  Device.Attach();
  if (FwCfgProbe()) {
    UINT16 Item;
    UINT64 FileSize;
    BOOLEAN Value;
    for (const char *Name : {"etc/e820", "opt/kiva/PcdSetNxForStack", "", "etc/system-states"}) {
      FwCfgLookupFile(Name, &Item, &FileSize);
      FwCfgReadFlagFile(Name, &Value);
    }
  }
  Host::Machine::Reset();
  FwCfgResetState();
  return 0;
}
