// The DHCPv4 client below IPv4: a service binding per NIC whose children
// each run one lease exchange (discover, offer, request, acknowledge) over
// the NIC's link, broadcast both ways since the client has no address yet.
// The acknowledgement becomes the child's mode data and reply packet;
// Start's event is signalled when the exchange is bound or has failed.
// Only what the IPv4 configuration uses is offered: mode data, configure,
// start, stop and parse.
#include <Host/Core.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <cstring>

#include "NetworkInternal.h"

namespace Host::Network {

namespace {

EFI_GUID gDhcp4Guid = gEfiDhcp4ProtocolGuid;

constexpr UINT16 kServerPort = 67;
constexpr UINT16 kClientPort = 68;
// The cookie as one big-endian number: SendMessage writes it as the bytes 63 82 53 63, and
// Dhcp4Input and Parse reassemble those bytes to compare.
constexpr UINT32 kMagic = 0x63825363;
// Sends per phase, the first one included. Discover and request each get four sends at least a
// second apart, so a silent server fails the exchange about four seconds into either phase.
constexpr UINT32 kTries = 4;
constexpr UINT64 kRetryNs = 1000ULL * 1000 * 1000;
// Fixed header and magic cookie; the options follow.
constexpr size_t kBootpFixed = 236 + 4;

enum : UINT8 { kDiscover = 1, kOffer = 2, kRequest = 3, kAck = 5, kNak = 6 };

Dhcp4Child *ChildOf(EFI_DHCP4_PROTOCOL *This) { return FindChild<&Nic::Dhcp4Children>(This); }

Nic *NicOfService(EFI_SERVICE_BINDING_PROTOCOL *This) { return FindNic<&Nic::Dhcp4Service>(This); }

// Network byte order, high byte first: port 68 becomes 00 44. The frame must already reach past At
// + 1.
void Put16(Frame &F, size_t At, UINT16 V) {
  F[At] = (UINT8)(V >> 8);
  F[At + 1] = (UINT8)V;
}

// Ones' complement sum of big-endian 16-bit words, with carries folded back in. For the header of
// a 300-byte message the words add up to 0x28657, which folds to 0x8659 and inverts to 0x79A6.
UINT16 IpChecksum(const UINT8 *Data, size_t Length) {
  UINT32 Sum = 0;
  for (size_t I = 0; I + 1 < Length; I += 2) Sum += (UINT32)(Data[I] << 8 | Data[I + 1]);
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return (UINT16)~Sum;
}

// A broadcast from 0.0.0.0:68 to 255.255.255.255:67 carrying Bootp.
void SendBroadcast(Nic &Owner, const Frame &Bootp) {
  Frame Ip(20 + 8 + Bootp.size(), 0);
  // Version 4 and a header of five 32-bit words, hence the fixed 20 bytes.
  Ip[0] = 0x45;
  Put16(Ip, 2, (UINT16)Ip.size());
  Ip[8] = 64;
  Ip[9] = 17;
  std::memset(&Ip[16], 0xFF, 4);
  // Must come after every other header field is set and while the checksum field itself is still
  // zero, or the sum would be wrong.
  Put16(Ip, 10, IpChecksum(Ip.data(), 20));
  Put16(Ip, 20, kClientPort);
  Put16(Ip, 22, kServerPort);
  Put16(Ip, 24, (UINT16)(8 + Bootp.size()));
  std::memcpy(&Ip[28], Bootp.data(), Bootp.size());
  static const UINT8 All[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Frame Out = EtherFrame(All, Owner.Mode.CurrentAddress.Addr, kEtherIp4, Ip.data(), Ip.size());
  if (Owner.Cable) Owner.Wire->Send(Out);
}

// Builds the message from the child's current state and arms the retry timer. Retries keep the
// same Xid, so a late answer to an earlier send still matches.
void SendMessage(Dhcp4Child &Child, UINT8 Type) {
  Nic &Owner = *Child.Owner;
  Frame B(kBootpFixed, 0);
  B[0] = 1;  // request
  B[1] = 1;  // Ethernet
  B[2] = 6;
  // Copied in host byte order. The server echoes the four bytes untouched and Dhcp4Input compares
  // them raw, so the order does not matter.
  std::memcpy(&B[4], &Child.Xid, 4);
  B[10] = 0x80;  // answers broadcast: we have no address to be sent to
  std::memcpy(&B[28], Owner.Mode.CurrentAddress.Addr, 6);
  B[236] = 0x63, B[237] = 0x82, B[238] = 0x53, B[239] = 0x63;
  B.insert(B.end(), {53, 1, Type});
  // A request must name the address (option 50) and the server (option 54) that Accept stored from
  // the offer; a discover has neither yet.
  if (Type == kRequest) {
    B.insert(B.end(), {50, 4});
    B.insert(B.end(), Child.Offered, Child.Offered + 4);
    B.insert(B.end(), {54, 4});
    B.insert(B.end(), Child.Server, Child.Server + 4);
  }
  // Configure stored these as code, length and data, so they are appended as they are. They must
  // precede the end option, where a reader stops.
  for (const Frame &Option : Child.Options) B.insert(B.end(), Option.begin(), Option.end());
  B.push_back(255);
  // Pads to the traditional BOOTP minimum. A discover without configured options is 240 + 3 + 1 =
  // 244 bytes and gains 56 zeros after the end option.
  if (B.size() < 300) B.resize(300, 0);
  SendBroadcast(Owner, B);
  // Counted even when the cable is out and nothing was sent, so an unplugged NIC still runs into
  // the retry limit.
  Child.Tries++;
  Child.NextTryNs = Clock::NowNs() + kRetryNs;
}

// Ends the exchange, bound or failed. The state is set before the signal so that a notify function
// reads the final one.
void Finish(Dhcp4Child &Child, EFI_DHCP4_STATE State) {
  Child.State = State;
  if (Child.Done != nullptr) {
    // Taken off the child first: the event is signalled once, and a notify function that calls
    // Start again keeps the new event it sets.
    EFI_EVENT Done = Child.Done;
    Child.Done = nullptr;
    Bs::SignalEvent(Done);
  }
}

// The options of a message as (code, bytes) pairs; false when one runs past
// the end. Pads are skipped and the end option stops the walk.
bool Options(ByteReader Body, std::vector<std::pair<UINT8, ByteReader>> &Out) {
  while (Body.Remaining() > 0) {
    UINT8 Code = 0, Length = 0;
    Body.Read8(Code);
    // A pad is a single byte with no length after it.
    if (Code == 0) continue;
    if (Code == 255) return true;
    if (!Body.Read8(Length)) return false;
    const UINT8 *Bytes = nullptr;
    if (!Body.Take(Length, Bytes)) return false;
    Out.emplace_back(Code, ByteReader(Bytes, Length));
  }
  // Running out of bytes between two options counts as a normal end, even without an end option.
  return true;
}

// Moves the child's exchange on by one server message. Messages that do not fit the current state
// are ignored, and the retry timer goes on running.
void Accept(Dhcp4Child &Child, ByteReader Bootp) {
  std::vector<std::pair<UINT8, ByteReader>> Found;
  if (!Options(Bootp.Sub(kBootpFixed, Bootp.Size() - kBootpFixed), Found)) return;
  UINT8 Type = 0;
  const UINT8 *Server = nullptr;
  for (auto &[Code, Data] : Found) {
    // Type stays 0, which matches no message, when the option is missing or has the wrong size. A
    // repeated option overrides the earlier one.
    if (Code == 53 && Data.Size() == 1) Type = Data.Le8(0);
    if (Code == 54 && Data.Size() == 4) Server = Data.Data();
  }
  // The first offer naming a server is taken. Later offers find the child in the requesting state
  // and fall through without effect.
  if (Child.State == Dhcp4Selecting && Type == kOffer && Server != nullptr) {
    std::memcpy(Child.Offered, Bootp.At(16, 4), 4);
    std::memcpy(Child.Server, Server, 4);
    Child.State = Dhcp4Requesting;
    // The request phase gets its own full set of tries.
    Child.Tries = 0;
    SendMessage(Child, kRequest);
    return;
  }
  if (Child.State != Dhcp4Requesting) return;
  if (Type == kNak) {
    // Back to the configured state, so Start may be called again without another Configure.
    Finish(Child, Dhcp4Init);
    return;
  }
  if (Type != kAck) return;
  EFI_DHCP4_MODE_DATA &M = Child.ModeData;
  std::memcpy(M.ClientAddress.Addr, Bootp.At(16, 4), 4);
  std::memcpy(M.ServerAddress.Addr, Child.Server, 4);
  for (auto &[Code, Data] : Found) {
    if (Code == 1 && Data.Size() == 4) std::memcpy(M.SubnetMask.Addr, Data.Data(), 4);
    // The option may list several routers; the first one is kept.
    if (Code == 3 && Data.Size() >= 4) std::memcpy(M.RouterAddress.Addr, Data.Data(), 4);
    // Big-endian seconds: 00 01 51 80 gives 86400, one day.
    if (Code == 51 && Data.Size() == 4) M.LeaseTime = (UINT32)Data.Le8(0) << 24 | (UINT32)Data.Le8(1) << 16 |
                                                       (UINT32)Data.Le8(2) << 8 | Data.Le8(3);
  }
  // The reply as the protocol hands it out: size, length, then the message.
  Child.Reply.assign(8 + Bootp.Size(), 0);
  // Size counts the two leading 4-byte fields and Length does not: a 300-byte message gives 308
  // and 300.
  UINT32 Size = (UINT32)Child.Reply.size(), Length = (UINT32)Bootp.Size();
  std::memcpy(Child.Reply.data(), &Size, 4);
  std::memcpy(Child.Reply.data() + 4, &Length, 4);
  std::memcpy(Child.Reply.data() + 8, Bootp.Data(), Bootp.Size());
  // Last, because the notify function may read the mode data and the reply at once.
  Finish(Child, Dhcp4Bound);
}

// --- Protocol members -------------------------------------------------------

EFI_STATUS EFIAPI GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Mode) {
  Dhcp4Child *Child = ChildOf(This);
  if (Child == nullptr || Mode == nullptr) return EFI_INVALID_PARAMETER;
  *Mode = Child->ModeData;
  Mode->State = Child->State;
  std::memcpy(Mode->ClientMacAddress.Addr, Child->Owner->Mode.CurrentAddress.Addr, 6);
  // Points into the child's own buffer, so it holds only until the next Start clears the reply or
  // the child goes away.
  Mode->ReplyPacket =
      Child->State == Dhcp4Bound ? reinterpret_cast<EFI_DHCP4_PACKET *>(Child->Reply.data()) : nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configure(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Config) {
  Dhcp4Child *Child = ChildOf(This);
  if (Child == nullptr) return EFI_INVALID_PARAMETER;
  if (Config == nullptr) {
    Child->Configured = false;
    Child->Options.clear();
    Child->State = Dhcp4Stopped;
    return EFI_SUCCESS;
  }
  // A running or bound exchange must be stopped before it can be configured anew.
  if (Child->State != Dhcp4Stopped && Child->State != Dhcp4Init) return EFI_ACCESS_DENIED;
  if (Config->OptionCount != 0 && Config->OptionList == nullptr) return EFI_INVALID_PARAMETER;
  Child->Options.clear();
  for (UINT32 I = 0; I < Config->OptionCount; I++) {
    const EFI_DHCP4_PACKET_OPTION *O = Config->OptionList[I];
    if (O == nullptr) return EFI_INVALID_PARAMETER;
    // Copied in wire form, so the caller's option list need not outlive this call.
    Frame Bytes = {O->OpCode, O->Length};
    Bytes.insert(Bytes.end(), O->Data, O->Data + O->Length);
    Child->Options.push_back(Bytes);
  }
  Child->Configured = true;
  Child->State = Dhcp4Init;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT Done) {
  Dhcp4Child *Child = ChildOf(This);
  if (Child == nullptr) return EFI_INVALID_PARAMETER;
  if (!Child->Configured) return EFI_NOT_STARTED;
  // Stop leaves the child in the stopped state, so Configure has to bring it back to Init before
  // another Start.
  if (Child->State != Dhcp4Init) return EFI_ALREADY_STARTED;
  // Only the event form: the caller is told when the exchange ends.
  if (Done == nullptr) return EFI_UNSUPPORTED;
  if (!Child->Owner->Cable) return EFI_NO_MEDIA;
  Child->ModeData = {};
  Child->Reply.clear();
  Child->Done = Done;
  // The child's address is mixed in so that children starting at the same moment tend to get
  // different ids.
  Child->Xid = (UINT32)(Clock::NowNs() ^ (UINTN)Child);
  Child->Tries = 0;
  // Set before the first send, since an answer is accepted only by a matching Xid and state.
  Child->State = Dhcp4Selecting;
  SendMessage(*Child, kDiscover);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DHCP4_PROTOCOL *This) {
  Dhcp4Child *Child = ChildOf(This);
  if (Child == nullptr) return EFI_INVALID_PARAMETER;
  // The event is dropped without a signal. Replies still on their way are ignored, because Accept
  // acts only while selecting or requesting.
  Child->Done = nullptr;
  Child->State = Dhcp4Stopped;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RenewRebind(EFI_DHCP4_PROTOCOL *, BOOLEAN, EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Release(EFI_DHCP4_PROTOCOL *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Build(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_PACKET *, UINT32, UINT8 *, UINT32, EFI_DHCP4_PACKET_OPTION *[],
                        EFI_DHCP4_PACKET **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI TransmitReceive(EFI_DHCP4_PROTOCOL *, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI Parse(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *Count,
                        EFI_DHCP4_PACKET_OPTION *List[]) {
  if (ChildOf(This) == nullptr || Packet == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  // Size includes the 8 bytes of the Size and Length fields. The 240-byte minimum keeps the cookie
  // read below inside the message.
  if (Packet->Size < Packet->Length + 8 || Packet->Length < kBootpFixed) return EFI_INVALID_PARAMETER;
  ByteReader Message(reinterpret_cast<const UINT8 *>(&Packet->Dhcp4), Packet->Length);
  if ((UINT32)(Message.Le8(236) << 24 | Message.Le8(237) << 16 | Message.Le8(238) << 8 | Message.Le8(239)) != kMagic) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<std::pair<UINT8, ByteReader>> Found;
  if (!Options(Message.Sub(kBootpFixed, Packet->Length - kBootpFixed), Found)) return EFI_INVALID_PARAMETER;
  // A caller can pass a null List to learn the count, then call again with enough room.
  if (*Count < Found.size() || List == nullptr) {
    *Count = (UINT32)Found.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  for (size_t I = 0; I < Found.size(); I++) {
    // The option's code and length bytes sit right before its data.
    List[I] = reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(const_cast<UINT8 *>(Found[I].second.Data()) - 2);
  }
  *Count = (UINT32)Found.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  return CreateChildIn<&Nic::Dhcp4Children>(
      NicOfService(This), ChildHandle, &gDhcp4Guid,
      EFI_DHCP4_PROTOCOL{GetModeData, Configure, Start, RenewRebind, Release, Stop, Build, TransmitReceive, Parse});
}

EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  // Nothing to tidy up: the exchange's state lives in the child, and a pending event is not
  // signalled.
  return DestroyChildIn<&Nic::Dhcp4Children>(NicOfService(This), ChildHandle, &gDhcp4Guid, [](Dhcp4Child &) {});
}

}  // namespace

void Dhcp4Service(Nic &Owner) { Owner.Dhcp4Service = {CreateChild, DestroyChild}; }

// Takes an IPv4 packet without its Ethernet header and drops whatever is not a DHCP reply to this
// NIC, then hands the message to the child whose exchange it answers.
void Dhcp4Input(Nic &Owner, ByteReader Ip) {
  if (Owner.Dhcp4Children.empty() || !Ip.Contains(0, 20) || (Ip.Le8(0) >> 4) != 4 || Ip.Le8(9) != 17) return;
  // The low nibble counts 32-bit words: 5 means 20 bytes.
  UINT32 HeaderLength = (Ip.Le8(0) & 0x0F) * 4u;
  UINT32 Total = (UINT32)(Ip.Le8(2) << 8 | Ip.Le8(3));
  // Fragments are not for us: a server's reply fits one frame.
  if ((Ip.Le8(6) & 0x3F) != 0 || Ip.Le8(7) != 0 || HeaderLength < 20 || Total < HeaderLength + 8 ||
      !Ip.Contains(0, Total)) {
    return;
  }
  // Cut by the IP total length, not by what arrived, since short Ethernet frames carry padding
  // after the packet.
  ByteReader Udp = Ip.Sub(HeaderLength, Total - HeaderLength);
  UINT16 Port = (UINT16)(Udp.Le8(2) << 8 | Udp.Le8(3));
  UINT16 Length = (UINT16)(Udp.Le8(4) << 8 | Udp.Le8(5));
  if (Port != kClientPort || Length < 8 + kBootpFixed || !Udp.Contains(0, Length)) return;
  ByteReader Bootp = Udp.Sub(8, Length - 8);
  // Operation 2 is a reply. Broadcast replies reach every client on the link, so the hardware
  // address at offset 28 must be this NIC's.
  if (Bootp.Le8(0) != 2 || std::memcmp(Bootp.At(28, 6), Owner.Mode.CurrentAddress.Addr, 6) != 0 ||
      (UINT32)(Bootp.Le8(236) << 24 | Bootp.Le8(237) << 16 | Bootp.Le8(238) << 8 | Bootp.Le8(239)) != kMagic) {
    return;
  }
  ForEachLiveChild(Owner.Dhcp4Children, [&](Dhcp4Child &Child) {
    // The Xid picks the child, as several on one NIC may run exchanges at once.
    if (std::memcmp(Bootp.At(4, 4), &Child.Xid, 4) == 0) Accept(Child, Bootp);
  });
}

void Dhcp4Tick(Nic &Owner) {
  UINT64 Now = Clock::NowNs();
  ForEachLiveChild(Owner.Dhcp4Children, [&](Dhcp4Child &Child) {
    if ((Child.State != Dhcp4Selecting && Child.State != Dhcp4Requesting) || Now < Child.NextTryNs) return;
    if (Child.Tries >= kTries) {
      // Start's caller sees the failure as the state Init and a null reply packet.
      Finish(Child, Dhcp4Init);
    } else {
      // The state tells which message is still unanswered, and that one is sent again.
      SendMessage(Child, Child.State == Dhcp4Selecting ? kDiscover : kRequest);
    }
  });
}

}  // namespace Host::Network
