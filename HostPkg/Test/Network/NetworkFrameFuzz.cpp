// Frames from the wire are outside input: whatever arrives, the NIC hands
// whole frames to its clients, answers or learns ARP only from well-formed
// packets, and keeps nothing it was not asked for.
#include <Host/Core.h>
#include <Host/Network.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Protocol/Arp.h>
#include <Protocol/ManagedNetwork.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace Host;

void Check(bool Condition) {
  if (!Condition) std::abort();
}

Network::ScriptedPeer *gPeer = nullptr;
EFI_MANAGED_NETWORK_PROTOCOL *gMnp = nullptr;
EFI_ARP_PROTOCOL *gArp = nullptr;
EFI_MANAGED_NETWORK_COMPLETION_TOKEN gToken;
bool gDone = false;
bool gPosted = false;

VOID EFIAPI OnReceive(EFI_EVENT, VOID *) { gDone = true; }

void Start() {
  static bool Started = false;
  if (Started) return;
  Started = true;
  ResetPlatform();
  StartPlatform();
  Clock::SetVirtual(true);
  auto Peer = std::make_unique<Network::ScriptedPeer>();
  gPeer = Peer.get();
  gPeer->LatencyNs = 0;
  EFI_HANDLE Nic = Network::AddNic(std::move(Peer));
  EFI_SERVICE_BINDING_PROTOCOL *Service = nullptr;
  EFI_GUID MnpSb = gEfiManagedNetworkServiceBindingProtocolGuid, MnpGuid = gEfiManagedNetworkProtocolGuid;
  EFI_GUID ArpSb = gEfiArpServiceBindingProtocolGuid, ArpGuid = gEfiArpProtocolGuid;
  EFI_HANDLE Child = nullptr;
  Bs::HandleProtocol(Nic, &MnpSb, (VOID **)&Service);
  Service->CreateChild(Service, &Child);
  Bs::HandleProtocol(Child, &MnpGuid, (VOID **)&gMnp);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  Config.EnablePromiscuousReceive = TRUE;
  gMnp->Configure(gMnp, &Config);
  Child = nullptr;
  Bs::HandleProtocol(Nic, &ArpSb, (VOID **)&Service);
  Service->CreateChild(Service, &Child);
  Bs::HandleProtocol(Child, &ArpGuid, (VOID **)&gArp);
  static UINT8 Station[4] = {192, 0, 2, 10};
  EFI_ARP_CONFIG_DATA Arp = {0x0800, 4, Station, 0, 0, 0};
  gArp->Configure(gArp, &Arp);
  Bs::CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnReceive, nullptr, &gToken.Event);
  std::atexit(ResetPlatform);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Start();
  if (!gPosted) {
    gDone = false;
    Check(gMnp->Receive(gMnp, &gToken) == EFI_SUCCESS);
    gPosted = !gDone;
  }
  size_t Sent = gPeer->Seen.size();
  gPeer->Inject(Network::Frame(Data, Data + Size));
  Network::Poll();
  if (gDone) {
    gPosted = false;
    // What a client gets is the frame as it came, header and all.
    EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = gToken.Packet.RxData;
    Check(Size >= 14);
    Check(Rx->PacketLength == Size && Rx->DataLength == Size - 14);
    Check(std::memcmp(Rx->PacketData, Data + 14, Size - 14) == 0);
    Bs::SignalEvent(Rx->RecycleEvent);
  }
  // An answer goes out only to a well-formed request for our address.
  if (gPeer->Seen.size() > Sent) {
    Check(Size >= 14 + 28 && Data[12] == 0x08 && Data[13] == 0x06 && Data[14 + 7] == 1);
    Check(std::memcmp(Data + 14 + 24, "\xC0\x00\x02\x0A", 4) == 0);
  }
  Network::Poll();
  return 0;
}
