// Virtual NICs: the simple network protocol and its mode, the adapter
// information media state, the device path, and the poll that moves frames
// between the link and the NIC's clients.
#include <Host/Core.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Library/BaseMemoryLib.h>
#include <Protocol/DevicePath.h>

#include <cstring>

#include "NetworkInternal.h"

namespace Host::Network {

// Emulates network adapters for firmware clients. AddNic ties a link to a Nic, fills in its
// protocol tables and mode, and publishes them on one handle; the protocol functions then get from
// their This pointer back to the Nic and answer from its Mode and Cable. Frames come in by another
// way: one periodic timer, shared by the NICs, runs Poll, which drains each link and passes the
// frames on while the cable is in. The list holds each Nic by unique_ptr, because the installed
// protocols point into the object and its address must stay put while the list grows.
std::vector<std::unique_ptr<Nic>> &Nics() {
  static std::vector<std::unique_ptr<Nic>> All;
  return All;
}

namespace {

// The protocol database keeps the GUID pointers it is given.
EFI_GUID gSnpGuid = gEfiSimpleNetworkProtocolGuid;
EFI_GUID gAipGuid = gEfiAdapterInformationProtocolGuid;
// Not installed as a protocol: AipGetInformation compares the requested type with it and
// AipGetSupportedTypes copies it out.
EFI_GUID gMediaStateGuid = gEfiAdapterInfoMediaStateGuid;
EFI_GUID gPathGuid = gEfiDevicePathProtocolGuid;
EFI_GUID gMnpSbGuid = gEfiManagedNetworkServiceBindingProtocolGuid;
EFI_GUID gArpSbGuid = gEfiArpServiceBindingProtocolGuid;
EFI_GUID gDhcp4SbGuid = gEfiDhcp4ServiceBindingProtocolGuid;

// Null means no timer exists yet. The first AddNic creates it, later ones share it, and Reset
// nulls it so that the next AddNic makes a new one.
EFI_EVENT gPollTimer = nullptr;
// Timer periods count units of 100 ns: 10 * 1000 * 10 = 100,000 units, which is 10 ms.
constexpr UINT64 kPollPeriod100ns = 10 * 1000 * 10;

// Null when no NIC matches the pointer; the callers turn that into EFI_INVALID_PARAMETER.
Nic *NicOfSnp(EFI_SIMPLE_NETWORK_PROTOCOL *This) { return FindNic<&Nic::Snp>(This); }

Nic *NicOfAip(EFI_ADAPTER_INFORMATION_PROTOCOL *This) { return FindNic<&Nic::Aip>(This); }

// The simple network's states: stopped, started, initialized. The medium
// is read when the interface is initialised and by GetStatus.
EFI_STATUS SnpMove(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 From, UINT32 To) {
  // The one place that changes the state after AddNic. The caller names the state it must come
  // from, so Stop on an initialized interface fails with EFI_DEVICE_ERROR: it has to go through
  // Shutdown first.
  Nic *Owner = NicOfSnp(This);
  if (Owner == nullptr) return EFI_INVALID_PARAMETER;
  if (Owner->Mode.State != From) {
    return Owner->Mode.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  Owner->Mode.State = To;
  // Media is reported only in the initialized state, whatever the cable does. A NIC with its cable
  // in still shows FALSE after Shutdown and TRUE again after Initialize.
  Owner->Mode.MediaPresent = To == EfiSimpleNetworkInitialized && Owner->Cable ? TRUE : FALSE;
  // Entering stopped or started drops the receive filters. Initialize does not bring them back, so
  // after Shutdown and Initialize the setting stays 0 until ReceiveFilters is called, unlike the
  // unicast and broadcast setting AddNic begins with.
  if (To != EfiSimpleNetworkInitialized) {
    Owner->Mode.ReceiveFilterSetting = 0;
    Owner->Mode.MCastFilterCount = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpStart(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Nic *Owner = NicOfSnp(This);
  // Tested before SnpMove, which would answer EFI_DEVICE_ERROR for a running interface. An unknown
  // This falls through and is refused there.
  if (Owner != nullptr && Owner->Mode.State != EfiSimpleNetworkStopped) return EFI_ALREADY_STARTED;
  return SnpMove(This, EfiSimpleNetworkStopped, EfiSimpleNetworkStarted);
}
EFI_STATUS EFIAPI SnpStop(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  return SnpMove(This, EfiSimpleNetworkStarted, EfiSimpleNetworkStopped);
}
// The two unnamed arguments, the extra receive and transmit buffer sizes, have no effect here.
EFI_STATUS EFIAPI SnpInitialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN, UINTN) {
  return SnpMove(This, EfiSimpleNetworkStarted, EfiSimpleNetworkInitialized);
}
EFI_STATUS EFIAPI SnpShutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  return SnpMove(This, EfiSimpleNetworkInitialized, EfiSimpleNetworkStarted);
}
// Checks the state and changes nothing: filters, addresses and media keep their values.
EFI_STATUS EFIAPI SnpReset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN) {
  Nic *Owner = NicOfSnp(This);
  if (Owner == nullptr) return EFI_INVALID_PARAMETER;
  return Owner->Mode.State == EfiSimpleNetworkInitialized ? EFI_SUCCESS : EFI_NOT_STARTED;
}
// Both outputs are optional. No interrupt is ever reported and no transmit buffer is ever handed
// back, in keeping with a Transmit that accepts none.
EFI_STATUS EFIAPI SnpGetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus, VOID **TxBuf) {
  Nic *Owner = NicOfSnp(This);
  if (Owner == nullptr) return EFI_INVALID_PARAMETER;
  if (Owner->Mode.State == EfiSimpleNetworkStopped) return EFI_NOT_STARTED;
  if (Owner->Mode.State != EfiSimpleNetworkInitialized) return EFI_DEVICE_ERROR;
  if (InterruptStatus != nullptr) *InterruptStatus = 0;
  if (TxBuf != nullptr) *TxBuf = nullptr;
  // Copies the cable state into the mode, so a client that polls GetStatus finds a fresh
  // MediaPresent afterwards.
  Owner->Mode.MediaPresent = Owner->Cable ? TRUE : FALSE;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable,
                                    BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt, EFI_MAC_ADDRESS *MCastFilter) {
  Nic *Owner = NicOfSnp(This);
  if (Owner == nullptr) return EFI_INVALID_PARAMETER;
  if (Owner->Mode.State != EfiSimpleNetworkInitialized) return EFI_NOT_STARTED;
  // A bit outside the mask in either argument refuses the call. This and the next check come
  // before the first write, so a refused call leaves the mode as it was.
  if (((Enable | Disable) & ~Owner->Mode.ReceiveFilterMask) != 0) return EFI_INVALID_PARAMETER;
  // With ResetMCastFilter set, the count and the list are ignored and may hold anything. Otherwise
  // the count is bounded here, which keeps the copy below inside the mode's fixed array.
  if (!ResetMCastFilter && (MCastFilterCnt > Owner->Mode.MaxMCastFilterCount ||
                            (MCastFilterCnt != 0 && MCastFilter == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  // Disable wins where a bit is in both: a setting of 0x01 with Enable 0x06 and Disable 0x04 gives
  // 0x03.
  Owner->Mode.ReceiveFilterSetting = (Owner->Mode.ReceiveFilterSetting | Enable) & ~Disable;
  // A count of 0 without the reset leaves the present multicast list alone; only the reset empties
  // it. A new list replaces the old one and is not added to it.
  if (ResetMCastFilter) {
    Owner->Mode.MCastFilterCount = 0;
  } else if (MCastFilterCnt != 0) {
    Owner->Mode.MCastFilterCount = (UINT32)MCastFilterCnt;
    std::memcpy(Owner->Mode.MCastFilter, MCastFilter, MCastFilterCnt * sizeof(EFI_MAC_ADDRESS));
  }
  return EFI_SUCCESS;
}
// Serves as StationAddress, so the current address stays the one from the NIC's options.
EFI_STATUS EFIAPI SnpUnsupported0(EFI_SIMPLE_NETWORK_PROTOCOL *, BOOLEAN, EFI_MAC_ADDRESS *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SnpStatistics(EFI_SIMPLE_NETWORK_PROTOCOL *, BOOLEAN, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SnpMcastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6, EFI_IP_ADDRESS *Ip,
                                  EFI_MAC_ADDRESS *Mac) {
  if (NicOfSnp(This) == nullptr || Ip == nullptr || Mac == nullptr || IPv6) return EFI_INVALID_PARAMETER;
  if ((Ip->v4.Addr[0] & 0xF0) != 0xE0) return EFI_INVALID_PARAMETER;
  std::memset(Mac, 0, sizeof(*Mac));
  const UINT8 Mapped[6] = {0x01, 0x00, 0x5E, (UINT8)(Ip->v4.Addr[1] & 0x7F), Ip->v4.Addr[2], Ip->v4.Addr[3]};
  std::memcpy(Mac->Addr, Mapped, 6);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpNvData(EFI_SIMPLE_NETWORK_PROTOCOL *, BOOLEAN, UINTN, UINTN, VOID *) { return EFI_UNSUPPORTED; }
// Frames go through the managed network; the raw members are not offered.
EFI_STATUS EFIAPI SnpTransmit(EFI_SIMPLE_NETWORK_PROTOCOL *, UINTN, UINTN, VOID *, EFI_MAC_ADDRESS *,
                              EFI_MAC_ADDRESS *, UINT16 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SnpReceive(EFI_SIMPLE_NETWORK_PROTOCOL *, UINTN *, UINTN *, VOID *, EFI_MAC_ADDRESS *,
                             EFI_MAC_ADDRESS *, UINT16 *) {
  return EFI_UNSUPPORTED;
}

// Answers from Cable and not from Mode.MediaPresent, so the media state is right in a stopped
// interface too. The block comes from pool and belongs to the caller, who frees it.
EFI_STATUS EFIAPI AipGetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *This, EFI_GUID *Type, VOID **Block,
                                    UINTN *Size) {
  Nic *Owner = NicOfAip(This);
  if (Owner == nullptr || Type == nullptr || Block == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  // Compares the contents, since a caller may pass its own copy of the GUID.
  if (std::memcmp(Type, &gMediaStateGuid, sizeof(EFI_GUID)) != 0) return EFI_UNSUPPORTED;
  EFI_ADAPTER_INFO_MEDIA_STATE *State = nullptr;
  if (EFI_ERROR(Bs::AllocatePool(EfiBootServicesData, sizeof(*State), (VOID **)&State))) return EFI_OUT_OF_RESOURCES;
  State->MediaState = Owner->Cable ? EFI_SUCCESS : EFI_NO_MEDIA;
  *Block = State;
  *Size = sizeof(*State);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI AipSetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *, EFI_GUID *, VOID *, UINTN) {
  return EFI_WRITE_PROTECTED;
}
// The list is a pool allocation of one GUID that the caller must free. When the allocation fails,
// Count is not written.
EFI_STATUS EFIAPI AipGetSupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL *This, EFI_GUID **Types, UINTN *Count) {
  if (NicOfAip(This) == nullptr || Types == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(Bs::AllocatePool(EfiBootServicesData, sizeof(EFI_GUID), (VOID **)Types))) return EFI_OUT_OF_RESOURCES;
  **Types = gMediaStateGuid;
  *Count = 1;
  return EFI_SUCCESS;
}

// Appends one device path node. The length covers the 4 header bytes as well as the body and is
// stored low byte first: the 33-byte MAC body gives 37, stored as 0x25, 0x00.
void Node(std::vector<UINT8> &Path, UINT8 Type, UINT8 SubType, std::vector<UINT8> Body) {
  UINT16 Length = (UINT16)(4 + Body.size());
  Path.insert(Path.end(), {Type, SubType, (UINT8)Length, (UINT8)(Length >> 8)});
  Path.insert(Path.end(), Body.begin(), Body.end());
}

VOID EFIAPI PollTick(EFI_EVENT, VOID *) { Poll(); }

}  // namespace

// Runs from the timer and can be called directly as well. Each NIC first takes in its frames and
// then does its periodic work; the dispatch comes once, after the last NIC.
void Poll() {
  for (auto &Each : Nics()) {
    Frame In;
    // Bounded, so a flooding peer cannot hold the poll forever.
    for (int Count = 0; Count < 256 && Each->Wire && Each->Wire->Receive(In); Count++) {
      // With the cable out, frames are still read from the link and dropped, so no backlog arrives
      // when it is put back.
      if (Each->Cable) MnpDeliver(*Each, In);
    }
    MnpPoll(*Each);
    ArpTick(*Each);
    Dhcp4Tick(*Each);
  }
  DpcDispatchNow();
}

EFI_HANDLE AddNic(std::unique_ptr<Link> Over, const NicOptions &Options) {
  // Called for every NIC, before anything of the new one is set up.
  InstallDpc();
  auto Made = std::make_unique<Nic>();
  // This reference outlives the move of Made into the list below, since only the pointer moves.
  Nic &N = *Made;
  N.Wire = std::move(Over);
  N.Options = Options;
  N.Cable = Options.MediaPresent;
  N.Snp.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION;
  N.Snp.Start = SnpStart;
  N.Snp.Stop = SnpStop;
  N.Snp.Initialize = SnpInitialize;
  N.Snp.Reset = SnpReset;
  N.Snp.Shutdown = SnpShutdown;
  N.Snp.ReceiveFilters = SnpReceiveFilters;
  N.Snp.StationAddress = SnpUnsupported0;
  N.Snp.Statistics = SnpStatistics;
  N.Snp.MCastIpToMac = SnpMcastIpToMac;
  N.Snp.NvData = SnpNvData;
  N.Snp.GetStatus = SnpGetStatus;
  N.Snp.Transmit = SnpTransmit;
  N.Snp.Receive = SnpReceive;
  // Clients read the mode through this pointer, so changes made by SnpMove or SetMediaPresent show
  // at once.
  N.Snp.Mode = &N.Mode;
  // The managed network keeps the interface initialised.
  N.Mode.State = EfiSimpleNetworkInitialized;
  N.Mode.HwAddressSize = 6;
  N.Mode.MediaHeaderSize = kEtherHeader;
  N.Mode.MaxPacketSize = Options.Mtu;
  // SnpReceiveFilters refuses bits outside this mask.
  N.Mode.ReceiveFilterMask = 0x1F;
  N.Mode.ReceiveFilterSetting = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
  N.Mode.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  std::memcpy(N.Mode.CurrentAddress.Addr, Options.Mac.data(), 6);
  std::memcpy(N.Mode.PermanentAddress.Addr, Options.Mac.data(), 6);
  std::memset(N.Mode.BroadcastAddress.Addr, 0xFF, 6);
  N.Mode.IfType = 1;
  N.Mode.MultipleTxSupported = TRUE;
  N.Mode.MediaPresentSupported = Options.MediaPresentSupported ? TRUE : FALSE;
  N.Mode.MediaPresent = N.Cable ? TRUE : FALSE;
  N.Aip.GetInformation = AipGetInformation;
  N.Aip.SetInformation = AipSetInformation;
  N.Aip.GetSupportedTypes = AipGetSupportedTypes;

  // PciRoot(0x0)/Pci(Device,0x0)/MAC(address,0x1)
  Node(N.Path, ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
  Node(N.Path, HARDWARE_DEVICE_PATH, HW_PCI_DP, {0x00, Options.PciDevice});
  // The node's body is a 32-byte address field, of which 6 bytes are used and the rest stay zero,
  // followed by the interface type, the same 1 as in Mode.IfType.
  std::vector<UINT8> Mac(33, 0);
  std::memcpy(Mac.data(), Options.Mac.data(), 6);
  Mac[32] = 1;
  Node(N.Path, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Mac);
  Node(N.Path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});

  MnpService(N);
  ArpService(N);
  Dhcp4Service(N);
  // A null handle makes the first install create one; the later installs add their protocols to
  // it. The path must be complete by now, because its data pointer is handed out and another
  // append could move the bytes.
  EFI_HANDLE Handle = nullptr;
  Bs::InstallProtocolInterface(&Handle, &gPathGuid, EFI_NATIVE_INTERFACE, N.Path.data());
  Bs::InstallProtocolInterface(&Handle, &gSnpGuid, EFI_NATIVE_INTERFACE, &N.Snp);
  if (Options.AdapterInfo) {
    Bs::InstallProtocolInterface(&Handle, &gAipGuid, EFI_NATIVE_INTERFACE, &N.Aip);
  }
  Bs::InstallProtocolInterface(&Handle, &gMnpSbGuid, EFI_NATIVE_INTERFACE, &N.MnpService);
  Bs::InstallProtocolInterface(&Handle, &gArpSbGuid, EFI_NATIVE_INTERFACE, &N.ArpService);
  Bs::InstallProtocolInterface(&Handle, &gDhcp4SbGuid, EFI_NATIVE_INTERFACE, &N.Dhcp4Service);
  N.Handle = Handle;
  Nics().push_back(std::move(Made));

  if (gPollTimer == nullptr) {
    Bs::CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PollTick, nullptr, &gPollTimer);
    Bs::SetTimer(gPollTimer, TimerPeriodic, kPollPeriod100ns);
  }
  return Handle;
}

// Returns null when the tap cannot be opened, with Problem left as OpenTap set it. Otherwise the
// NIC gets the default options.
EFI_HANDLE AddTapNic(const std::string &Name, std::string &Problem) {
  std::unique_ptr<Link> Tap = OpenTap(Name, Problem);
  if (!Tap) return nullptr;
  return AddNic(std::move(Tap));
}

// An unknown handle changes nothing. Outside the initialized state only Cable is kept, and SnpMove
// reads it at the next Initialize.
void SetMediaPresent(EFI_HANDLE Handle, bool Present) {
  for (auto &Each : Nics()) {
    if (Each->Handle == Handle) {
      Each->Cable = Present;
      if (Each->Mode.State == EfiSimpleNetworkInitialized) Each->Mode.MediaPresent = Present ? TRUE : FALSE;
    }
  }
}

void Reset() {
  // The core's reset that follows drops the handles and events.
  MnpReset();
  ArpReset();
  Nics().clear();
  // Without this the next AddNic would take the old timer for a live one and its NICs would not be
  // polled.
  gPollTimer = nullptr;
  DpcReset();
}

}  // namespace Host::Network
