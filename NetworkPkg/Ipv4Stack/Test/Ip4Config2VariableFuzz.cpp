// The configuration variable as the driver finds it at start: each input is
// the variable's bytes. Whatever it holds, the state read from it must be
// written back as a variable whose checksum holds and that reads back into
// the same items; the sanitizers watch every block.
#include <Library/NetLib.h>

#include <LibraryPlatform.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Ip4Impl.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

EFI_GUID *ConfigGuid() { return const_cast<EFI_GUID *>(&gEfiIp4Config2ProtocolGuid); }

struct Item {
  EFI_STATUS Status;
  std::vector<UINT8> Data;
};

std::vector<Item> Snapshot(const IP4_CONFIG2_STATE &State) {
  std::vector<Item> Out;
  for (const IP4_CONFIG2_DATA_ITEM &Each : State.DataItem) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Each.Data);
    Out.push_back({Each.Status, Bytes == nullptr ? std::vector<UINT8>() : std::vector<UINT8>(Bytes, Bytes + Each.DataSize)});
  }
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformOnce();
  CHAR16 Name[] = u"eth0";
  gRT->SetVariable(Name, ConfigGuid(), 0, 0, nullptr);
  if (Size != 0) {
    gRT->SetVariable(Name, ConfigGuid(), EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Size,
                     const_cast<uint8_t *>(Data));
  }
  auto Service = std::make_unique<IP4_NIC_SERVICE>();
  std::memset(Service.get(), 0, sizeof(IP4_NIC_SERVICE));
  EFI_STATUS Status = Ip4CfgStateSetUp(&Service->Config, Service.get());
  if (Status != EFI_SUCCESS) {
    return 0;
  }
  IP4_CONFIG2_STATE &State = Service->Config;
  std::vector<Item> Read = Snapshot(State);
  Check(Ip4CfgVariableWrite(Name, &State) == EFI_SUCCESS);
  UINTN Length = 0;
  Check(gRT->GetVariable(Name, ConfigGuid(), nullptr, &Length, nullptr) == EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> Written(Length);
  Check(gRT->GetVariable(Name, ConfigGuid(), nullptr, &Length, Written.data()) == EFI_SUCCESS);
  Check(NetBlockSum16(Written.data(), (UINT32)Written.size()) == 0xFFFF);
  Check(Ip4CfgVariableRead(Name, &State) == EFI_SUCCESS);
  std::vector<Item> Again = Snapshot(State);
  for (UINT32 Type = Ip4Config2DataTypePolicy; Type < Ip4Config2DataTypeMaximum; Type++) {
    Check(Again[Type].Status == Read[Type].Status);
    if (!EFI_ERROR(Read[Type].Status)) Check(Again[Type].Data == Read[Type].Data);
  }
  Ip4CfgStateTearDown(&State);
  return 0;
}
