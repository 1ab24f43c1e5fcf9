// What the pieces of the network component share.
#pragma once

#include <Host/ByteReader.h>
#include <Host/Network.h>
#include <Host/Services.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/Arp.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/SimpleNetwork.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace Host::Network {

constexpr UINT16 kEtherIp4 = 0x0800;
constexpr UINT16 kEtherArp = 0x0806;
constexpr UINT32 kEtherHeader = 14;

struct Nic;

struct MnpChild {
  EFI_MANAGED_NETWORK_PROTOCOL Protocol = {};
  Nic *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  std::deque<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> RxTokens;
  std::deque<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> TxInFlight;
  std::vector<MacAddress> Groups;
  std::deque<Frame> Held;
};

struct ArpChild {
  EFI_ARP_PROTOCOL Protocol = {};
  Nic *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  UINT8 Station[4] = {};
};

struct ArpWaiter {
  ArpChild *Child;
  EFI_EVENT Event;
  VOID *MacOut;
};

struct ArpEntry {
  UINT8 Ip[4] = {};
  MacAddress Mac = {};
  bool Resolved = false;
  UINT32 Tries = 0;
  UINT64 NextTryNs = 0;
  UINT8 AskedFrom[4] = {};
  std::vector<ArpWaiter> Waiters;
};


struct Dhcp4Child {
  EFI_DHCP4_PROTOCOL Protocol = {};
  Nic *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  EFI_DHCP4_STATE State = Dhcp4Stopped;
  std::vector<Frame> Options;  // code, length, data: sent in every message
  EFI_EVENT Done = nullptr;
  UINT32 Xid = 0;
  UINT32 Tries = 0;
  UINT64 NextTryNs = 0;
  UINT8 Offered[4] = {};
  UINT8 Server[4] = {};
  EFI_DHCP4_MODE_DATA ModeData = {};
  std::vector<UINT8> Reply;  // an EFI_DHCP4_PACKET
};

struct Nic {
  EFI_HANDLE Handle = nullptr;
  std::unique_ptr<Link> Wire;
  NicOptions Options;
  EFI_SIMPLE_NETWORK_PROTOCOL Snp = {};
  EFI_SIMPLE_NETWORK_MODE Mode = {};
  EFI_ADAPTER_INFORMATION_PROTOCOL Aip = {};
  EFI_SERVICE_BINDING_PROTOCOL MnpService = {};
  EFI_SERVICE_BINDING_PROTOCOL ArpService = {};
  EFI_SERVICE_BINDING_PROTOCOL Dhcp4Service = {};
  std::vector<UINT8> Path;
  bool Cable = true;
  std::vector<std::unique_ptr<MnpChild>> MnpChildren;
  std::vector<std::unique_ptr<ArpChild>> ArpChildren;
  std::vector<std::unique_ptr<ArpEntry>> ArpCache;
  std::vector<std::unique_ptr<Dhcp4Child>> Dhcp4Children;
};

std::vector<std::unique_ptr<Nic>> &Nics();

// The NIC whose member Field is the protocol or service at This.
template <auto Field, typename T>
Nic *FindNic(T *This) {
  for (auto &Each : Nics()) {
    if (&((*Each).*Field) == This) return Each.get();
  }
  return nullptr;
}

// The child, in any NIC's list Children, whose protocol is at This.
template <auto Children, typename T>
auto FindChild(T *This) -> decltype((std::declval<Nic &>().*Children).front().get()) {
  for (auto &Each : Nics()) {
    for (auto &C : (*Each).*Children) {
      if (&C->Protocol == This) return C.get();
    }
  }
  return nullptr;
}

// A service binding's CreateChild: a child in Owner's list Children whose
// protocol, Protocol, is installed on *ChildHandle.
template <auto Children, typename P>
EFI_STATUS CreateChildIn(Nic *Owner, EFI_HANDLE *ChildHandle, EFI_GUID *Guid, const P &Protocol) {
  if (Owner == nullptr || ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  auto &List = Owner->*Children;
  auto Child = std::make_unique<typename std::remove_reference_t<decltype(List)>::value_type::element_type>();
  Child->Owner = Owner;
  Child->Protocol = Protocol;
  EFI_STATUS Status = Bs::InstallProtocolInterface(ChildHandle, Guid, EFI_NATIVE_INTERFACE, &Child->Protocol);
  if (EFI_ERROR(Status)) return Status;
  Child->Handle = *ChildHandle;
  List.push_back(std::move(Child));
  return EFI_SUCCESS;
}

// A service binding's DestroyChild: the child on ChildHandle loses its
// protocol and leaves the list; then Farewell(Child), which may call back
// into the service, before it is freed.
template <auto Children, typename F>
EFI_STATUS DestroyChildIn(Nic *Owner, EFI_HANDLE ChildHandle, EFI_GUID *Guid, F Farewell) {
  if (Owner == nullptr || ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  auto &List = Owner->*Children;
  for (auto It = List.begin(); It != List.end(); ++It) {
    if ((*It)->Handle != ChildHandle) continue;
    EFI_STATUS Status = Bs::UninstallProtocolInterface(ChildHandle, Guid, &(*It)->Protocol);
    if (EFI_ERROR(Status)) return Status;
    auto Gone = std::move(*It);
    List.erase(It);
    Farewell(*Gone);
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// Visit(Child) for each child of List still there when its turn comes:
// a child's completion may destroy children, so the walk is over a copy.
template <typename Child, typename F>
void ForEachLiveChild(std::vector<std::unique_ptr<Child>> &List, F Visit) {
  std::vector<Child *> Copy;
  for (auto &C : List) Copy.push_back(C.get());
  for (Child *Each : Copy) {
    bool Alive = std::any_of(List.begin(), List.end(), [&](const std::unique_ptr<Child> &C) { return C.get() == Each; });
    if (Alive) Visit(*Each);
  }
}

// Frames from the wire to ARP or to the managed-network children.
void MnpDeliver(Nic &Owner, const Frame &In);
// Completes transmits handed over since the last poll; frees recycled
// receive data.
void MnpPoll(Nic &Owner);
void MnpService(Nic &Owner);
void MnpReset();

void ArpService(Nic &Owner);
void ArpInput(Nic &Owner, ByteReader Packet);
void ArpTick(Nic &Owner);
void ArpReset();

// IPv4 datagrams from the wire, for the DHCP children's replies.
void Dhcp4Service(Nic &Owner);
void Dhcp4Input(Nic &Owner, ByteReader Ip);
void Dhcp4Tick(Nic &Owner);

void DpcDispatchNow();
void DpcReset();


}  // namespace Host::Network
