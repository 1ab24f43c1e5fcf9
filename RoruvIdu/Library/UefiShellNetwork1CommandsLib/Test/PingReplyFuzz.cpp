// Received packets through ping's reply matching: the receive data, its
// header and its fragments are built from the input, with lengths that
// need not agree, and the matcher must read only inside what it was given
// (the sanitizers watch every buffer) and match only a true reply.
//
//   byte 0      bit 0 IPv6, bit 1 no header, bit 2 multicast target,
//               bits 3-4 fragments - 1, bit 5 a data length that lies
//   byte 1      the data length's lie, or IPv6's next header
//   bytes 2-17  the source address
//   the rest    the data, cut into the fragments
#include <Library/BaseLib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Ping.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 18) return 0;
  const uint8_t Flags = Data[0];
  const bool Ip6 = (Flags & 1) != 0;
  PING_RUN Run = {};
  Run.Signature = kPingSignature;
  Run.IpChoice = Ip6 ? kPingIp6 : kPingIp4;
  Run.EchoSize = 16;
  InitEmptyList(&Run.PendingList);
  std::memcpy(Run.TargetAddress.Addr, Ip6 ? (const uint8_t *)"\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01"
                                          : (const uint8_t *)"\xc0\x00\x02\x01",
              Ip6 ? 16 : 4);
  if ((Flags & 4) != 0) Run.TargetAddress.Addr[0] = Ip6 ? 0xFF : 224;
  PING_PENDING_ECHO Echoes[3] = {};
  for (UINT16 Index = 0; Index < 3; Index++) {
    Echoes[Index].Sequence = (UINT16)(Index + 1);
    Echoes[Index].SendTick = 0x100u * Index;
    LinkAtListBack(&Run.PendingList, &Echoes[Index].Link);
  }

  // Each fragment in a buffer of its own, exactly its length.
  std::vector<uint8_t> Payload(Data + 18, Data + Size);
  const UINT32 Count = ((Flags >> 3) & 3) + 1;
  std::vector<std::vector<uint8_t>> Pieces(Count);
  size_t At = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    size_t Take = Index + 1 == Count ? Payload.size() - At : Payload.size() / Count;
    Pieces[Index].assign(Payload.begin() + At, Payload.begin() + At + Take);
    At += Take;
  }
  UINT32 DataLength = (UINT32)Payload.size();
  if ((Flags & 0x20) != 0) DataLength += Data[1];

  EFI_IP4_HEADER Header4 = {};
  std::memcpy(&Header4.SourceAddress, Data + 2, 4);
  EFI_IP6_HEADER Header6 = {};
  std::memcpy(&Header6.SourceAddress, Data + 2, 16);
  Header6.NextHeader = (Flags & 0x20) != 0 ? 58 : Data[1];
  const bool NoHeader = (Flags & 2) != 0;

  // Receive data with room for four fragments behind it.
  std::vector<uint8_t> Block(sizeof(EFI_IP6_RECEIVE_DATA) + sizeof(EFI_IP4_RECEIVE_DATA) + 4 * 16);
  // The two receive-data records differ only in their header's type.
  auto Fill = [&](auto *Rx, auto *Header) {
    Rx->Header = NoHeader ? nullptr : Header;
    Rx->HeaderLength = NoHeader ? 0 : sizeof(*Header);
    Rx->DataLength = DataLength;
    Rx->FragmentCount = Count;
    for (UINT32 Index = 0; Index < Count; Index++) {
      Rx->FragmentTable[Index] = {(UINT32)Pieces[Index].size(), Pieces[Index].data()};
    }
    return Rx;
  };
  if (Ip6) {
    Run.ReceiveToken.Ip6.Packet.RxData = Fill((EFI_IP6_RECEIVE_DATA *)Block.data(), &Header6);
  } else {
    Run.ReceiveToken.Ip4.Packet.RxData = Fill((EFI_IP4_RECEIVE_DATA *)Block.data(), &Header4);
  }

  PING_PENDING_ECHO *Echo = PingMatchReply(&Run);
  if (Echo != nullptr) {
    // Only a reply of the asked size, with the right type, code, sequence
    // and tick, from the target, is taken.
    Check(DataLength == Run.EchoSize && Payload.size() >= 12);
    Check(Payload[0] == (Ip6 ? 129 : 0) && Payload[1] == 0);
    Check(Echo->Sequence == (UINT16)(Payload[6] | Payload[7] << 8));
    UINT32 Tick = (UINT32)Payload[8] | (UINT32)Payload[9] << 8 | (UINT32)Payload[10] << 16 | (UINT32)Payload[11] << 24;
    Check(Echo->SendTick == Tick);
    Check((Flags & 4) != 0 || (!NoHeader && std::memcmp(Data + 2, Run.TargetAddress.Addr, Ip6 ? 16 : 4) == 0));
    Check(!Ip6 || (!NoHeader && Header6.NextHeader == 58));
  }
  return 0;
}
