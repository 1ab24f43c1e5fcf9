// The managed network: a service binding per NIC whose children each get a
// filtered share of the NIC's frames. Transmits complete at the next poll,
// as a NIC's transmit interrupt would; received frames wait for the
// client's receive tokens (a few are held when none is posted) and stay
// the client's until it signals their recycle event.
#include <Host/Core.h>
#include <Host/Services.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "NetworkInternal.h"

namespace Host::Network {

namespace {

// Shares one NIC's frames among child protocol instances and tracks the tokens their clients post.
// An incoming frame goes to each configured child whose filters accept it, completing its oldest
// receive token or waiting in a bounded queue. A transmit is sent at once, but its token stays in
// flight until MnpPoll completes it. Received data is lent out in wrappers kept in one list for
// all NICs; signalling the recycle event only marks a wrapper, and a later MnpPoll frees it.
// Nearly all child calls need a successful configure first.
EFI_GUID gMnpGuid = gEfiManagedNetworkProtocolGuid;
constexpr size_t kHeldFrames = 32;

// One received frame on loan to a client. Data points into Bytes, and the recycle event carries
// the wrapper's address, so a wrapper must not move; the list holds pointers so that it can grow
// without moving them.
struct RxWrap {
  EFI_MANAGED_NETWORK_RECEIVE_DATA Data = {};
  Frame Bytes;
  EFI_EVENT Recycle = nullptr;
  bool Recycled = false;
};
std::vector<std::unique_ptr<RxWrap>> gWraps;

MnpChild *ChildOf(EFI_MANAGED_NETWORK_PROTOCOL *This) { return FindChild<&Nic::MnpChildren>(This); }

Nic *NicOfService(EFI_SERVICE_BINDING_PROTOCOL *This) { return FindNic<&Nic::MnpService>(This); }

// The status is stored before the signal because the client's notification may read it at once.
// Callers take the token off its queue first, so the client can post it again from there.
void Complete(EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
  Token->Status = Status;
  Bs::SignalEvent(Token->Event);
}

// Only sets a mark: freeing here would destroy the wrapper while its own event is being notified.
VOID EFIAPI RxRecycled(EFI_EVENT, VOID *Context) { static_cast<RxWrap *>(Context)->Recycled = true; }

bool IsMulticast(const UINT8 *Mac) { return (Mac[0] & 1) != 0; }
bool IsBroadcast(const UINT8 *Mac) {
  static const UINT8 All[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return std::memcmp(Mac, All, 6) == 0;
}

// Lends a private copy of the frame to the client through Token. The frame must hold at least the
// 14 header bytes, which MnpDeliver checks before a frame can get here or be held.
void Hand(MnpChild &Child, const Frame &In, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  auto Wrap = std::make_unique<RxWrap>();
  Wrap->Bytes = In;
  const UINT8 *Bytes = Wrap->Bytes.data();
  bool Broadcast = IsBroadcast(Bytes);
  // The broadcast address has the multicast bit set too, so it is excluded to keep the two flags
  // apart.
  bool Multicast = !Broadcast && IsMulticast(Bytes);
  bool ForUs = std::memcmp(Bytes, Child.Owner->Mode.CurrentAddress.Addr, 6) == 0;
  EFI_MANAGED_NETWORK_RECEIVE_DATA &D = Wrap->Data;
  Bs::CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RxRecycled, Wrap.get(), &Wrap->Recycle);
  D.RecycleEvent = Wrap->Recycle;
  D.PacketLength = (UINT32)In.size();
  D.HeaderLength = kEtherHeader;
  D.AddressLength = 6;
  // A 60-byte frame gives a DataLength of 46; any padding from the wire is counted in.
  D.DataLength = (UINT32)In.size() - kEtherHeader;
  D.BroadcastFlag = Broadcast;
  D.MulticastFlag = Multicast;
  // Set when the frame is addressed neither to a group nor to this NIC, so that only promiscuous
  // reception let it through.
  D.PromiscuousFlag = !Broadcast && !Multicast && !ForUs;
  D.ProtocolType = (UINT16)((Bytes[12] << 8) | Bytes[13]);
  D.DestinationAddress = Wrap->Bytes.data();
  D.SourceAddress = Wrap->Bytes.data() + 6;
  D.MediaHeader = Wrap->Bytes.data();
  D.PacketData = Wrap->Bytes.data() + kEtherHeader;
  Token->Packet.RxData = &Wrap->Data;
  // The list takes ownership before the signal, so the data outlives this call. Moving the
  // unique_ptr does not move the wrapper, and the pointers handed out stay valid.
  gWraps.push_back(std::move(Wrap));
  Complete(Token, EFI_SUCCESS);
}

// Decides whether a child gets a frame. The type filter comes first and binds even a promiscuous
// child; a filter of 0 lets every type pass.
bool Wants(const MnpChild &Child, const Frame &In, UINT16 Type) {
  const EFI_MANAGED_NETWORK_CONFIG_DATA &C = Child.Config;
  if (C.ProtocolTypeFilter != 0 && C.ProtocolTypeFilter != Type) return false;
  if (C.EnablePromiscuousReceive) return true;
  const UINT8 *Dest = In.data();
  // Must precede the multicast test, which a broadcast address would also meet and then fail for
  // want of a joined group.
  if (IsBroadcast(Dest)) return C.EnableBroadcastReceive;
  if (IsMulticast(Dest)) {
    if (!C.EnableMulticastReceive) return false;
    return std::any_of(Child.Groups.begin(), Child.Groups.end(),
                       [&](const MacAddress &G) { return std::memcmp(G.data(), Dest, 6) == 0; });
  }
  return C.EnableUnicastReceive && std::memcmp(Dest, Child.Owner->Mode.CurrentAddress.Addr, 6) == 0;
}

// Ends all pending tokens with EFI_ABORTED, transmits first. Each is removed before it is
// signalled and the queue is looked at afresh every round, because a notification may change it.
void CancelAll(MnpChild &Child) {
  while (!Child.TxInFlight.empty()) {
    auto *T = Child.TxInFlight.front();
    Child.TxInFlight.pop_front();
    Complete(T, EFI_ABORTED);
  }
  while (!Child.RxTokens.empty()) {
    auto *T = Child.RxTokens.front();
    Child.RxTokens.pop_front();
    Complete(T, EFI_ABORTED);
  }
}

// --- Protocol members -------------------------------------------------------

EFI_STATUS EFIAPI MnpGetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *Config,
                                 EFI_SIMPLE_NETWORK_MODE *Mode) {
  MnpChild *Child = ChildOf(This);
  if (Child == nullptr) return EFI_INVALID_PARAMETER;
  if (Config != nullptr) *Config = Child->Config;
  if (Mode != nullptr) *Mode = Child->Owner->Mode;
  // The copies above are filled in even for an unconfigured child; the status alone tells the
  // caller so.
  return Child->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI MnpConfigure(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *Config) {
  MnpChild *Child = ChildOf(This);
  if (Child == nullptr) return EFI_INVALID_PARAMETER;
  // A null configuration stops the child: pending tokens are aborted, and groups, held frames and
  // settings are discarded.
  if (Config == nullptr) {
    CancelAll(*Child);
    Child->Groups.clear();
    Child->Held.clear();
    Child->Configured = false;
    Child->Config = {};
    return EFI_SUCCESS;
  }
  Child->Config = *Config;
  Child->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpMcastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6, EFI_IP_ADDRESS *Ip,
                                  EFI_MAC_ADDRESS *Mac) {
  MnpChild *Child = ChildOf(This);
  if (Child == nullptr || Ip == nullptr || Mac == nullptr) return EFI_INVALID_PARAMETER;
  if (!Child->Configured) return EFI_NOT_STARTED;
  std::memset(Mac, 0, sizeof(*Mac));
  if (Ipv6) {
    // IPv6 groups map to 33:33 followed by the last four address bytes: ff02::1 becomes
    // 33:33:00:00:00:01.
    const UINT8 Mapped[6] = {0x33, 0x33, Ip->v6.Addr[12], Ip->v6.Addr[13], Ip->v6.Addr[14], Ip->v6.Addr[15]};
    std::memcpy(Mac->Addr, Mapped, 6);
    return EFI_SUCCESS;
  }
  if ((Ip->v4.Addr[0] & 0xF0) != 0xE0) return EFI_INVALID_PARAMETER;
  const UINT8 Mapped[6] = {0x01, 0x00, 0x5E, (UINT8)(Ip->v4.Addr[1] & 0x7F), Ip->v4.Addr[2], Ip->v4.Addr[3]};
  std::memcpy(Mac->Addr, Mapped, 6);
  return EFI_SUCCESS;
}

// Joins or leaves a multicast group, which Wants then consults. Leaving with a null address leaves
// every group; joining needs an address.
EFI_STATUS EFIAPI MnpGroups(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Join, EFI_MAC_ADDRESS *Mac) {
  MnpChild *Child = ChildOf(This);
  if (Child == nullptr || (Join && Mac == nullptr)) return EFI_INVALID_PARAMETER;
  if (!Child->Configured) return EFI_NOT_STARTED;
  if (!Child->Config.EnableMulticastReceive) return EFI_INVALID_PARAMETER;
  if (Mac != nullptr && !IsMulticast(Mac->Addr)) return EFI_INVALID_PARAMETER;
  if (Mac == nullptr) {
    Child->Groups.clear();
    return EFI_SUCCESS;
  }
  MacAddress Group;
  std::memcpy(Group.data(), Mac->Addr, 6);
  auto Found = std::find(Child->Groups.begin(), Child->Groups.end(), Group);
  if (Join) {
    // Refusing duplicates keeps each group in the list once, so a single erase is enough to leave
    // it.
    if (Found != Child->Groups.end()) return EFI_ALREADY_STARTED;
    Child->Groups.push_back(Group);
    return EFI_SUCCESS;
  }
  if (Found == Child->Groups.end()) return EFI_NOT_FOUND;
  Child->Groups.erase(Found);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpTransmit(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  MnpChild *Child = ChildOf(This);
  if (Child == nullptr || Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) return EFI_NOT_STARTED;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA *Tx = Token->Packet.TxData;
  // A HeaderLength of 0 asks for the header to be built here, which needs a destination. Otherwise
  // the fragments already begin with it.
  if (Tx->FragmentCount == 0 || (Tx->HeaderLength == 0 && Tx->DestinationAddress == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // A token belongs to the child until it is completed; queued twice, it would be signalled twice
  // for one post.
  if (std::find(Child->TxInFlight.begin(), Child->TxInFlight.end(), Token) != Child->TxInFlight.end()) {
    return EFI_ACCESS_DENIED;
  }
  UINT64 Total = 0;
  for (UINT16 I = 0; I < Tx->FragmentCount; I++) {
    if (Tx->FragmentTable[I].FragmentLength != 0 && Tx->FragmentTable[I].FragmentBuffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Total += Tx->FragmentTable[I].FragmentLength;
  }
  // The fragments must add up to header plus data: 14 + 100 needs 114 bytes, while 0 + 100 needs
  // 100. The packet size limit applies to the data alone.
  if (Total != (UINT64)Tx->HeaderLength + Tx->DataLength || Tx->DataLength > Child->Owner->Mode.MaxPacketSize) {
    return EFI_INVALID_PARAMETER;
  }
  Frame Out;
  if (Tx->HeaderLength == 0) {
    const UINT8 *Src = Tx->SourceAddress != nullptr ? Tx->SourceAddress->Addr : Child->Owner->Mode.CurrentAddress.Addr;
    Out = EtherFrame(Tx->DestinationAddress->Addr, Src, Tx->ProtocolType, nullptr, 0);
  }
  for (UINT16 I = 0; I < Tx->FragmentCount; I++) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Tx->FragmentTable[I].FragmentBuffer);
    Out.insert(Out.end(), Bytes, Bytes + Tx->FragmentTable[I].FragmentLength);
  }
  Token->Status = EFI_NOT_READY;
  // Without a cable the frame is discarded, yet the token is still queued, so the client learns of
  // it through the token and not from this call.
  if (Child->Owner->Cable) {
    // The wire wants the minimum frame; the padding is the link's, not data.
    if (Out.size() < 60) Out.resize(60, 0);
    Child->Owner->Wire->Send(Out);
  }
  Child->TxInFlight.push_back(Token);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpReceive(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  MnpChild *Child = ChildOf(This);
  if (Child == nullptr || Token == nullptr || Token->Event == nullptr) return EFI_INVALID_PARAMETER;
  if (!Child->Configured) return EFI_NOT_STARTED;
  if (std::find(Child->RxTokens.begin(), Child->RxTokens.end(), Token) != Child->RxTokens.end()) {
    return EFI_ACCESS_DENIED;
  }
  Token->Status = EFI_NOT_READY;
  // Held frames go out oldest first and before any new token is queued, which keeps the order of
  // arrival. The token may thus be complete before this call returns.
  if (!Child->Held.empty()) {
    Frame In = std::move(Child->Held.front());
    Child->Held.pop_front();
    Hand(*Child, In, Token);
    return EFI_SUCCESS;
  }
  Child->RxTokens.push_back(Token);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpCancel(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  MnpChild *Child = ChildOf(This);
  if (Child == nullptr) return EFI_INVALID_PARAMETER;
  if (!Child->Configured) return EFI_NOT_STARTED;
  if (Token == nullptr) {
    CancelAll(*Child);
    DpcDispatchNow();
    return EFI_SUCCESS;
  }
  // The token may be in either queue; transmits are searched first, and only the first match is
  // aborted.
  for (auto *Queue : {&Child->TxInFlight, &Child->RxTokens}) {
    auto Found = std::find(Queue->begin(), Queue->end(), Token);
    if (Found != Queue->end()) {
      Queue->erase(Found);
      Complete(Token, EFI_ABORTED);
      // The client's completion work runs before Cancel returns.
      DpcDispatchNow();
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI MnpPollMember(EFI_MANAGED_NETWORK_PROTOCOL *This) {
  MnpChild *Child = ChildOf(This);
  if (Child == nullptr) return EFI_INVALID_PARAMETER;
  if (!Child->Configured) return EFI_NOT_STARTED;
  Poll();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  // The protocol is filled in by position, so these functions must keep the order of its members.
  return CreateChildIn<&Nic::MnpChildren>(NicOfService(This), ChildHandle, &gMnpGuid,
                                          EFI_MANAGED_NETWORK_PROTOCOL{MnpGetModeData, MnpConfigure, MnpMcastIpToMac,
                                                                       MnpGroups, MnpTransmit, MnpReceive, MnpCancel,
                                                                       MnpPollMember});
}

EFI_STATUS EFIAPI MnpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  // CancelAll runs once the child has left the list, so a notification that calls the dying child
  // finds no such child and gets EFI_INVALID_PARAMETER.
  return DestroyChildIn<&Nic::MnpChildren>(NicOfService(This), ChildHandle, &gMnpGuid, CancelAll);
}

}  // namespace

void MnpService(Nic &Owner) { Owner.MnpService = {MnpCreateChild, MnpDestroyChild}; }

void MnpDeliver(Nic &Owner, const Frame &In) {
  ByteReader Wire(In.data(), In.size());
  // Shorter frames are dropped; the subtractions below and the header reads in Wants and Hand
  // depend on this.
  if (!Wire.Contains(0, kEtherHeader)) return;
  UINT16 Type = (UINT16)((Wire.Le8(12) << 8) | Wire.Le8(13));
  // ARP and IPv4 frames feed the built-in handlers and then still go on to the children.
  if (Type == kEtherArp) {
    ArpInput(Owner, Wire.Sub(kEtherHeader, In.size() - kEtherHeader));
  }
  if (Type == kEtherIp4) {
    Dhcp4Input(Owner, Wire.Sub(kEtherHeader, In.size() - kEtherHeader));
  }
  ForEachLiveChild(Owner.MnpChildren, [&](MnpChild &Child) {
    if (!Child.Configured || !Wants(Child, In, Type)) return;
    if (Child.RxTokens.empty()) {
      // At 32 held frames the oldest gives way, so a client that posts no tokens finds the most
      // recent ones.
      if (Child.Held.size() == kHeldFrames) Child.Held.pop_front();
      Child.Held.push_back(In);
      return;
    }
    auto *Token = Child.RxTokens.front();
    // Removed before Hand signals it, so the client can post the same token again from its
    // notification.
    Child.RxTokens.pop_front();
    Hand(Child, In, Token);
  });
}

void MnpPoll(Nic &Owner) {
  for (size_t I = 0; I < Owner.MnpChildren.size(); I++) {
    MnpChild &Child = *Owner.MnpChildren[I];
    while (!Child.TxInFlight.empty()) {
      auto *T = Child.TxInFlight.front();
      Child.TxInFlight.pop_front();
      // The cable's state at poll time decides the result, not its state when the frame was sent.
      Complete(T, Owner.Cable ? EFI_SUCCESS : EFI_NO_MEDIA);
    }
  }
  // The list is shared, so polling one NIC also frees what clients of the others have recycled.
  for (auto It = gWraps.begin(); It != gWraps.end();) {
    if ((*It)->Recycled) {
      // The event goes first, since its context points at the wrapper that is freed next.
      Bs::CloseEvent((*It)->Recycle);
      It = gWraps.erase(It);
    } else {
      ++It;
    }
  }
}

void MnpReset() { gWraps.clear(); }

}  // namespace Host::Network
