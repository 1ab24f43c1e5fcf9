// A test's view of one IPv4 child: a transmit and a receive token with the
// events that count their completions, and the transmit data they point at.
#pragma once

#include <Protocol/Ip4.h>

#include <vector>

namespace Ip4ChildTest {

struct Signalled {
  EFI_EVENT Event = nullptr;
  int Count = 0;
};
inline VOID EFIAPI CountSignal(EFI_EVENT, VOID *Context) { static_cast<Signalled *>(Context)->Count++; }

struct ChildIo {
  // A one-fragment transmit of Payload to Dst.
  EFI_STATUS Send(EFI_IPv4_ADDRESS Dst, std::vector<UINT8> &Payload, EFI_IP4_OVERRIDE_DATA *Override = nullptr) {
    TxData = {};
    TxData.DestinationAddress = Dst;
    TxData.OverrideData = Override;
    TxData.TotalDataLength = UINT32(Payload.size());
    TxData.FragmentCount = 1;
    TxData.FragmentTable[0].FragmentLength = UINT32(Payload.size());
    TxData.FragmentTable[0].FragmentBuffer = Payload.data();
    TxToken = {};
    TxToken.Event = TxDone.Event;
    TxToken.Packet.TxData = &TxData;
    return Ip4->Transmit(Ip4, &TxToken);
  }
  EFI_STATUS Listen() {
    RxToken = {};
    RxToken.Event = RxDone.Event;
    return Ip4->Receive(Ip4, &RxToken);
  }
  // The payload the receive token was given, its fragments joined.
  std::vector<UINT8> Received() const {
    std::vector<UINT8> Out;
    EFI_IP4_RECEIVE_DATA *Rx = RxToken.Packet.RxData;
    for (UINT32 I = 0; Rx != nullptr && I < Rx->FragmentCount; I++) {
      auto *B = static_cast<UINT8 *>(Rx->FragmentTable[I].FragmentBuffer);
      Out.insert(Out.end(), B, B + Rx->FragmentTable[I].FragmentLength);
    }
    return Out;
  }

  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  Signalled TxDone, RxDone;
  EFI_IP4_TRANSMIT_DATA TxData = {};
  EFI_IP4_COMPLETION_TOKEN TxToken = {}, RxToken = {};
};

}  // namespace Ip4ChildTest
