// ARP over the NIC's link: requests go out as broadcasts and are retried,
// answers fill a cache shared by the NIC's ARP children, and requests for
// a configured station address are answered. A waiter's event is signalled
// on resolution, on failure (its MAC left zero) and on cancel.
#include <Host/Platform.h>
#include <Host/Services.h>

#include <algorithm>
#include <cstring>

#include "NetworkInternal.h"

namespace Host::Network {

namespace {

EFI_GUID gArpGuid = gEfiArpProtocolGuid;
constexpr size_t kArpCacheEntries = 256;

ArpChild *ChildOf(EFI_ARP_PROTOCOL *This) { return FindChild<&Nic::ArpChildren>(This); }

Nic *NicOfService(EFI_SERVICE_BINDING_PROTOCOL *This) { return FindNic<&Nic::ArpService>(This); }

ArpEntry *Find(Nic &Owner, const UINT8 *Ip) {
  for (auto &E : Owner.ArpCache) {
    if (std::memcmp(E->Ip, Ip, 4) == 0) return E.get();
  }
  return nullptr;
}

void SendArp(Nic &Owner, UINT16 Op, const UINT8 *SenderIp, const UINT8 *TargetMac, const UINT8 *TargetIp,
             const UINT8 *FrameDest) {
  UINT8 Body[28] = {0, 1, 8, 0, 6, 4, 0, (UINT8)Op};
  std::memcpy(Body + 8, Owner.Mode.CurrentAddress.Addr, 6);
  std::memcpy(Body + 14, SenderIp, 4);
  std::memcpy(Body + 18, TargetMac, 6);
  std::memcpy(Body + 24, TargetIp, 4);
  Frame Out = EtherFrame(FrameDest, Owner.Mode.CurrentAddress.Addr, kEtherArp, Body, sizeof(Body));
  Out.resize(60, 0);
  if (Owner.Cable) Owner.Wire->Send(Out);
}

void SendRequest(Nic &Owner, ArpEntry &Entry) {
  static const UINT8 Zero[6] = {};
  static const UINT8 All[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  SendArp(Owner, 1, Entry.AskedFrom, Zero, Entry.Ip, All);
  Entry.Tries++;
  Entry.NextTryNs = Clock::NowNs() + kArpRetryNs;
}

// Signals the waiters picked by Match (after taking them off, so a notify
// that asks again finds a consistent entry).
template <typename Pick>
UINTN Release(ArpEntry &Entry, Pick Match, bool Resolved) {
  std::vector<ArpWaiter> Gone;
  for (auto It = Entry.Waiters.begin(); It != Entry.Waiters.end();) {
    if (Match(*It)) {
      Gone.push_back(*It);
      It = Entry.Waiters.erase(It);
    } else {
      ++It;
    }
  }
  for (ArpWaiter &W : Gone) {
    if (Resolved && W.MacOut != nullptr) std::memcpy(W.MacOut, Entry.Mac.data(), 6);
    if (W.Event != nullptr) Bs::SignalEvent(W.Event);
  }
  return Gone.size();
}

void Learn(Nic &Owner, const UINT8 *Ip, const UINT8 *Mac) {
  ArpEntry *Entry = Find(Owner, Ip);
  if (Entry == nullptr) {
    // A full cache makes room by forgetting its oldest answer; hosts asking
    // for us cannot grow it without bound.
    auto &Cache = Owner.ArpCache;
    if (Cache.size() >= kArpCacheEntries) {
      auto Oldest = std::find_if(Cache.begin(), Cache.end(), [](const std::unique_ptr<ArpEntry> &E) {
        return E->Resolved && E->Waiters.empty();
      });
      if (Oldest == Cache.end()) return;
      Cache.erase(Oldest);
    }
    Cache.push_back(std::make_unique<ArpEntry>());
    Entry = Cache.back().get();
    std::memcpy(Entry->Ip, Ip, 4);
  }
  std::memcpy(Entry->Mac.data(), Mac, 6);
  Entry->Resolved = true;
  Release(*Entry, [](const ArpWaiter &) { return true; }, true);
}

// --- Members ----------------------------------------------------------------

EFI_STATUS EFIAPI ArpConfigure(EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *Config) {
  ArpChild *Child = ChildOf(This);
  if (Child == nullptr) return EFI_INVALID_PARAMETER;
  if (Config == nullptr) {
    Child->Configured = false;
    return EFI_SUCCESS;
  }
  if (Config->SwAddressType != kEtherIp4 || Config->SwAddressLength != 4 || Config->StationAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Child->Configured && std::memcmp(Child->Station, Config->StationAddress, 4) != 0) {
    return EFI_ACCESS_DENIED;
  }
  std::memcpy(Child->Station, Config->StationAddress, 4);
  Child->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ArpRequest(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent,
                             VOID *TargetHwAddress) {
  ArpChild *Child = ChildOf(This);
  if (Child == nullptr || TargetHwAddress == nullptr) return EFI_INVALID_PARAMETER;
  if (!Child->Configured) return EFI_NOT_STARTED;
  Nic &Owner = *Child->Owner;
  const UINT8 *Ip = static_cast<const UINT8 *>(TargetSwAddress);
  static const UINT8 Broadcast[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  if (Ip == nullptr || std::memcmp(Ip, Broadcast, 4) == 0) {
    std::memset(TargetHwAddress, 0xFF, 6);
    if (ResolvedEvent != nullptr) Bs::SignalEvent(ResolvedEvent);
    return EFI_SUCCESS;
  }
  ArpEntry *Entry = Find(Owner, Ip);
  if (Entry != nullptr && Entry->Resolved) {
    std::memcpy(TargetHwAddress, Entry->Mac.data(), 6);
    if (ResolvedEvent != nullptr) Bs::SignalEvent(ResolvedEvent);
    return EFI_SUCCESS;
  }
  if (Entry == nullptr) {
    Owner.ArpCache.push_back(std::make_unique<ArpEntry>());
    Entry = Owner.ArpCache.back().get();
    std::memcpy(Entry->Ip, Ip, 4);
    std::memcpy(Entry->AskedFrom, Child->Station, 4);
    SendRequest(Owner, *Entry);
  }
  if (ResolvedEvent != nullptr) {
    Entry->Waiters.push_back({Child, ResolvedEvent, TargetHwAddress});
  }
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI ArpCancel(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent) {
  ArpChild *Child = ChildOf(This);
  if (Child == nullptr || (TargetSwAddress == nullptr && ResolvedEvent != nullptr)) return EFI_INVALID_PARAMETER;
  if (!Child->Configured) return EFI_NOT_STARTED;
  UINTN Count = 0;
  for (auto &E : Child->Owner->ArpCache) {
    if (TargetSwAddress != nullptr && std::memcmp(E->Ip, TargetSwAddress, 4) != 0) continue;
    Count += Release(*E, [&](const ArpWaiter &W) {
      return W.Child == Child && (ResolvedEvent == nullptr || W.Event == ResolvedEvent);
    }, false);
  }
  // The client's completion work runs before Cancel returns.
  DpcDispatchNow();
  return Count != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ArpAdd(EFI_ARP_PROTOCOL *, BOOLEAN, VOID *, VOID *, UINT32, BOOLEAN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ArpFind(EFI_ARP_PROTOCOL *, BOOLEAN, VOID *, UINT32 *, UINT32 *, EFI_ARP_FIND_DATA **, BOOLEAN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ArpDelete(EFI_ARP_PROTOCOL *, BOOLEAN, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ArpFlush(EFI_ARP_PROTOCOL *This) {
  ArpChild *Child = ChildOf(This);
  if (Child == nullptr) return EFI_INVALID_PARAMETER;
  auto &Cache = Child->Owner->ArpCache;
  Cache.erase(std::remove_if(Cache.begin(), Cache.end(),
                             [](const std::unique_ptr<ArpEntry> &E) { return E->Resolved; }),
              Cache.end());
  return EFI_SUCCESS;
}

void ForgetChild(ArpChild *Child) {
  for (auto &E : Child->Owner->ArpCache) {
    // A dying child's waiters are dropped; their events are the client's.
    E->Waiters.erase(std::remove_if(E->Waiters.begin(), E->Waiters.end(),
                                    [&](const ArpWaiter &W) { return W.Child == Child; }),
                     E->Waiters.end());
  }
}

EFI_STATUS EFIAPI ArpCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  return CreateChildIn<&Nic::ArpChildren>(
      NicOfService(This), ChildHandle, &gArpGuid,
      EFI_ARP_PROTOCOL{ArpConfigure, ArpAdd, ArpFind, ArpDelete, ArpFlush, ArpRequest, ArpCancel});
}

EFI_STATUS EFIAPI ArpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  return DestroyChildIn<&Nic::ArpChildren>(NicOfService(This), ChildHandle, &gArpGuid,
                                           [](ArpChild &Gone) { ForgetChild(&Gone); });
}

}  // namespace

void ArpService(Nic &Owner) { Owner.ArpService = {ArpCreateChild, ArpDestroyChild}; }

// An ARP packet from the wire, checked field by field before anything is
// learnt from it.
void ArpInput(Nic &Owner, ByteReader Packet) {
  if (!Packet.Contains(0, 28)) return;
  auto Be16 = [&](UINT64 At) { return (UINT16)((Packet.Le8(At) << 8) | Packet.Le8(At + 1)); };
  if (Be16(0) != 1 || Be16(2) != kEtherIp4 || Packet.Le8(4) != 6 || Packet.Le8(5) != 4) return;
  UINT16 Op = Be16(6);
  const UINT8 *SenderMac = Packet.At(8, 6);
  const UINT8 *SenderIp = Packet.At(14, 4);
  const UINT8 *TargetIp = Packet.At(24, 4);
  if (Op != 1 && Op != 2) return;
  // A sender claiming the broadcast or a multicast MAC teaches nothing.
  if ((SenderMac[0] & 1) != 0) return;
  bool ForUs = false;
  for (auto &C : Owner.ArpChildren) {
    if (C->Configured && std::memcmp(C->Station, TargetIp, 4) == 0) ForUs = true;
  }
  // What was asked for is learnt, and so is a host that asks for us;
  // replies nobody asked for teach nothing.
  if (Find(Owner, SenderIp) != nullptr || (Op == 1 && ForUs)) {
    Learn(Owner, SenderIp, SenderMac);
  }
  if (Op == 1 && ForUs) {
    SendArp(Owner, 2, TargetIp, SenderMac, SenderIp, SenderMac);
  }
}

void ArpTick(Nic &Owner) {
  UINT64 Now = Clock::NowNs();
  auto &Cache = Owner.ArpCache;
  for (size_t I = 0; I < Cache.size();) {
    ArpEntry &E = *Cache[I];
    if (E.Resolved || Now < E.NextTryNs) {
      I++;
      continue;
    }
    if (E.Tries < kArpRetries) {
      SendRequest(Owner, E);
      I++;
      continue;
    }
    // Given up: every waiter hears of it, with its MAC left as it was.
    std::unique_ptr<ArpEntry> Gone = std::move(Cache[I]);
    Cache.erase(Cache.begin() + (long)I);
    Release(*Gone, [](const ArpWaiter &) { return true; }, false);
  }
}

void ArpReset() {}

}  // namespace Host::Network
