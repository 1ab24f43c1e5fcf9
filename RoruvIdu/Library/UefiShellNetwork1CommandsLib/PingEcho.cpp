// The echoes of a ping run: building and sending them, expiring those
// never answered, and matching replies to them.
#include "Ping.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Network1Internal.h"

namespace {

constexpr UINT8 kIcmp4EchoRequest = 8;
constexpr UINT8 kIcmp4EchoReply = 0;
constexpr UINT8 kIcmp6EchoRequest = 128;
constexpr UINT8 kIcmp6EchoReply = 129;
constexpr UINT8 kIpProtocolIcmp6 = 58;

VOID EFIAPI PingOnTransmitted(EFI_EVENT, VOID *) {}

UINT32 ReadLe32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | (UINT32)Bytes[1] << 8 | (UINT32)Bytes[2] << 16 | (UINT32)Bytes[3] << 24;
}

BOOLEAN TargetIsMulticast(const PING_RUN *Run) {
  UINT8 First = Run->TargetAddress.Addr[0];
  return Run->IpChoice == kPingIp6 ? First == 0xFF : (First >= 224 && First <= 239);
}

// Frees an echo that may still sit in the instance's transmit queue: a
// token not yet completed is cancelled first, so the instance never
// completes a token that is gone.
VOID DropEcho(PING_RUN *Run, PING_PENDING_ECHO *Echo) {
  if (EFI_ERROR(Echo->Token->Ip4.Status)) {
    PingIpCancel(Run, Echo->Token);
  }
  UnlinkListEntry(&Echo->Link);
  PingFreePendingEcho(Echo, Run->IpChoice);
}

// The fields of a received packet that matching needs, read within what
// the instance handed over.
struct ReplyView {
  const EFI_IPv6_ADDRESS *Source;  // NULL when the header is missing
  UINT8 NextHeader;
  UINT8 HopLimit;
  UINT32 DataLength;
  UINT32 FragmentCount;
  const EFI_IP4_FRAGMENT_DATA *Fragments;
  EFI_EVENT Recycle;
};

ReplyView ViewOf(const PING_RUN *Run) {
  ReplyView View = {};
  if (Run->IpChoice == kPingIp6) {
    const EFI_IP6_RECEIVE_DATA *Rx = Run->ReceiveToken.Ip6.Packet.RxData;
    if (Rx->Header != NULL && Rx->HeaderLength >= sizeof(EFI_IP6_HEADER)) {
      View.Source = &Rx->Header->SourceAddress;
      View.NextHeader = Rx->Header->NextHeader;
      View.HopLimit = Rx->Header->HopLimit;
    }
    View.DataLength = Rx->DataLength;
    View.FragmentCount = Rx->FragmentCount;
    // The two fragment records have the same shape.
    static_assert(sizeof(EFI_IP6_FRAGMENT_DATA) == sizeof(EFI_IP4_FRAGMENT_DATA));
    View.Fragments = (const EFI_IP4_FRAGMENT_DATA *)Rx->FragmentTable;
    View.Recycle = Rx->RecycleSignal;
  } else {
    const EFI_IP4_RECEIVE_DATA *Rx = Run->ReceiveToken.Ip4.Packet.RxData;
    if (Rx->Header != NULL && Rx->HeaderLength >= sizeof(EFI_IP4_HEADER)) {
      // Only the first four bytes of the address are compared for IPv4.
      View.Source = (const EFI_IPv6_ADDRESS *)&Rx->Header->SourceAddress;
    }
    View.DataLength = Rx->DataLength;
    View.FragmentCount = Rx->FragmentCount;
    View.Fragments = Rx->FragmentTable;
    View.Recycle = Rx->RecycleSignal;
  }
  return View;
}

// Copies the first Length bytes of the packet's data into Out, across
// fragments; FALSE when the fragments hold fewer.
BOOLEAN CopyHead(const ReplyView &View, UINT8 *Out, UINT32 Length) {
  UINT32 Done = 0;
  for (UINT32 Index = 0; Index < View.FragmentCount && Done < Length; Index++) {
    const EFI_IP4_FRAGMENT_DATA &Piece = View.Fragments[Index];
    if (Piece.FragmentBuffer == NULL) {
      return FALSE;
    }
    UINT32 Take = Piece.FragmentLength < Length - Done ? Piece.FragmentLength : Length - Done;
    MemCopy(Out + Done, Piece.FragmentBuffer, Take);
    Done += Take;
  }
  return Done == Length;
}

// The pending echo this packet answers, or NULL when it answers none.
PING_PENDING_ECHO *MatchReply(PING_RUN *Run, const ReplyView &View) {
  if (Run->IpChoice == kPingIp6 && View.NextHeader != kIpProtocolIcmp6) {
    return NULL;
  }
  if (!TargetIsMulticast(Run)) {
    UINTN AddressSize = Run->IpChoice == kPingIp6 ? sizeof(EFI_IPv6_ADDRESS) : sizeof(EFI_IPv4_ADDRESS);
    if (View.Source == NULL || MemCompare(View.Source, &Run->TargetAddress, AddressSize) != 0) {
      return NULL;
    }
  }
  if (View.DataLength != Run->EchoSize) {
    return NULL;
  }
  UINT8 Head[kPingEchoStampEnd];
  if (!CopyHead(View, Head, sizeof(Head))) {
    return NULL;
  }
  UINT8 ReplyType = Run->IpChoice == kPingIp6 ? kIcmp6EchoReply : kIcmp4EchoReply;
  if (Head[0] != ReplyType || Head[1] != 0) {
    return NULL;
  }
  UINT16 Sequence = (UINT16)(Head[6] | Head[7] << 8);
  UINT32 SendTick = ReadLe32(&Head[8]);
  for (LIST_LINK *Node = GetFirstNode(&Run->PendingList); !NodeIsListHead(&Run->PendingList, Node);
       Node = GetNodeAfter(&Run->PendingList, Node)) {
    PING_PENDING_ECHO *Echo = BASE_CR(Node, PING_PENDING_ECHO, Link);
    if (Echo->Sequence == Sequence && Echo->SendTick == SendTick) {
      return Echo;
    }
  }
  return NULL;
}

}  // namespace

PING_PENDING_ECHO *PingMatchReply(PING_RUN *Run) {
  if (Run->ReceiveToken.Ip4.Packet.RxData == NULL) {
    return NULL;
  }
  return MatchReply(Run, ViewOf(Run));
}

UINT16 NetChecksum16(const VOID *Buffer, UINTN Length) {
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  UINT64 Sum = 0;
  UINTN Index = 0;
  for (; Index + 1 < Length; Index += 2) {
    Sum += (UINT32)Bytes[Index] | (UINT32)Bytes[Index + 1] << 8;
  }
  if (Index < Length) {
    Sum += Bytes[Index];
  }
  // Folding twice is enough for any sum of 16-bit words below 2^32; the
  // loop covers longer buffers too.
  while ((Sum >> 16) != 0) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (UINT16)Sum;
}

UINT32 PingTickPeriod(UINT32 Stalls, UINT32 Ticks) {
  if (Ticks == 0) {
    return 0;
  }
  UINT32 Period = (UINT32)(((UINT64)Stalls + Ticks / 2) / Ticks);
  return Period == 0 ? 1 : Period;
}

EFI_STATUS PingIpTransmit(PING_RUN *Run, PING_TOKEN *Token) {
  if (Run->IpChoice == kPingIp6) {
    return Run->ProtocolPointers.Ip6.Transmit((EFI_IP6_PROTOCOL *)Run->IpInstance, &Token->Ip6);
  }
  return Run->ProtocolPointers.Ip4.Transmit((EFI_IP4_PROTOCOL *)Run->IpInstance, &Token->Ip4);
}

EFI_STATUS PingIpReceive(PING_RUN *Run) {
  if (Run->IpChoice == kPingIp6) {
    return Run->ProtocolPointers.Ip6.Receive((EFI_IP6_PROTOCOL *)Run->IpInstance, &Run->ReceiveToken.Ip6);
  }
  return Run->ProtocolPointers.Ip4.Receive((EFI_IP4_PROTOCOL *)Run->IpInstance, &Run->ReceiveToken.Ip4);
}

VOID PingIpCancel(PING_RUN *Run, PING_TOKEN *Token) {
  if (Run->IpInstance == NULL) {
    return;
  }
  if (Run->IpChoice == kPingIp6) {
    if (Run->ProtocolPointers.Ip6.Cancel != NULL) {
      Run->ProtocolPointers.Ip6.Cancel((EFI_IP6_PROTOCOL *)Run->IpInstance, Token != NULL ? &Token->Ip6 : NULL);
    }
  } else if (Run->ProtocolPointers.Ip4.Cancel != NULL) {
    Run->ProtocolPointers.Ip4.Cancel((EFI_IP4_PROTOCOL *)Run->IpInstance, Token != NULL ? &Token->Ip4 : NULL);
  }
}

EFI_STATUS PingIpPoll(PING_RUN *Run) {
  if (Run->IpChoice == kPingIp6) {
    return Run->ProtocolPointers.Ip6.Poll((EFI_IP6_PROTOCOL *)Run->IpInstance);
  }
  return Run->ProtocolPointers.Ip4.Poll((EFI_IP4_PROTOCOL *)Run->IpInstance);
}

VOID PingFreePendingEcho(PING_PENDING_ECHO *Echo, UINT32 IpChoice) {
  if (Echo == NULL) {
    return;
  }
  PING_TOKEN *Token = Echo->Token;
  if (Token != NULL) {
    if (Token->Ip4.Event != NULL) {
      gBS->CloseEvent(Token->Ip4.Event);
    }
    if (IpChoice == kPingIp6) {
      EFI_IP6_TRANSMIT_DATA *Tx = Token->Ip6.Packet.TxData;
      if (Tx != NULL) {
        PoolFree(Tx->FragmentTable[0].FragmentBuffer);
        PoolFree(Tx);
      }
    } else {
      EFI_IP4_TRANSMIT_DATA *Tx = Token->Ip4.Packet.TxData;
      if (Tx != NULL) {
        PoolFree(Tx->FragmentTable[0].FragmentBuffer);
        PoolFree(Tx);
      }
    }
    PoolFree(Token);
  }
  PoolFree(Echo);
}

EFI_STATUS PingSendEcho(PING_RUN *Run) {
  auto *Echo = (PING_PENDING_ECHO *)PoolAllocZero(sizeof(PING_PENDING_ECHO));
  auto *Buffer = (UINT8 *)PoolAllocZero(Run->EchoSize);
  UINTN TxSize = Run->IpChoice == kPingIp6 ? sizeof(EFI_IP6_TRANSMIT_DATA) : sizeof(EFI_IP4_TRANSMIT_DATA);
  VOID *Tx = PoolAllocZero(TxSize);
  auto *Token = (PING_TOKEN *)PoolAllocZero(sizeof(PING_TOKEN));
  if (Echo == NULL || Buffer == NULL || Tx == NULL || Token == NULL) {
    PoolFree(Echo);
    PoolFree(Buffer);
    PoolFree(Tx);
    PoolFree(Token);
    return EFI_OUT_OF_RESOURCES;
  }
  Echo->Token = Token;
  Echo->SendTick = Run->TickCount;
  Echo->Sequence = (UINT16)(Run->SentCount + 1);

  //   0      1      2-3       4-5    6-7       8-11      12..
  // | type | code | checksum | id 0 | sequence | SendTick | zeros |
  Buffer[0] = Run->IpChoice == kPingIp6 ? kIcmp6EchoRequest : kIcmp4EchoRequest;
  Buffer[6] = (UINT8)Echo->Sequence;
  Buffer[7] = (UINT8)(Echo->Sequence >> 8);
  for (UINTN Index = 0; Index < 4; Index++) {
    Buffer[8 + Index] = (UINT8)(Echo->SendTick >> (8 * Index));
  }
  if (Run->IpChoice == kPingIp6) {
    auto *Tx6 = (EFI_IP6_TRANSMIT_DATA *)Tx;
    Tx6->DataLength = Run->EchoSize;
    Tx6->FragmentCount = 1;
    Tx6->FragmentTable[0].FragmentLength = Run->EchoSize;
    Tx6->FragmentTable[0].FragmentBuffer = Buffer;
    Token->Ip6.Packet.TxData = Tx6;
  } else {
    // Summed as little-endian words and stored the same way, the Internet
    // checksum comes out right whatever the byte order.
    UINT16 Sum = (UINT16)~NetChecksum16(Buffer, Run->EchoSize);
    Buffer[2] = (UINT8)Sum;
    Buffer[3] = (UINT8)(Sum >> 8);
    auto *Tx4 = (EFI_IP4_TRANSMIT_DATA *)Tx;
    MemCopy(&Tx4->DestinationAddress, &Run->TargetAddress, sizeof(EFI_IPv4_ADDRESS));
    Tx4->TotalDataLength = Run->EchoSize;
    Tx4->FragmentCount = 1;
    Tx4->FragmentTable[0].FragmentLength = Run->EchoSize;
    Tx4->FragmentTable[0].FragmentBuffer = Buffer;
    Token->Ip4.Packet.TxData = Tx4;
  }

  // Aborted until the instance says otherwise: an error status marks an
  // echo whose transmit has not completed.
  Token->Ip4.Status = EFI_ABORTED;
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PingOnTransmitted, Run, &Token->Ip4.Event);
  if (EFI_ERROR(Status)) {
    Token->Ip4.Event = NULL;
    PingFreePendingEcho(Echo, Run->IpChoice);
    return Status;
  }
  LinkAtListBack(&Run->PendingList, &Echo->Link);
  Status = PingIpTransmit(Run, Token);
  if (EFI_ERROR(Status)) {
    UnlinkListEntry(&Echo->Link);
    PingFreePendingEcho(Echo, Run->IpChoice);
    return Status;
  }
  Run->SentCount++;
  return EFI_SUCCESS;
}

VOID EFIAPI PingOnSendTimer(EFI_EVENT, VOID *Context) {
  auto *Run = (PING_RUN *)Context;
  if (Run->Signature != kPingSignature) {
    Run->RunStatus = EFI_NOT_FOUND;
    return;
  }
  if (Run->RunStatus != EFI_NOT_READY) {
    return;
  }
  if (Run->AttemptCount < Run->RequestCount) {
    Run->AttemptCount++;
    if (EFI_ERROR(PingSendEcho(Run)) && Run->SentCount != 0) {
      ShellPrintHiiAt(-1, -1, NULL, STR_PING_SEND_REQUEST, gShellNetwork1HiiHandle, (UINTN)Run->SentCount + 1);
    }
  }
  LIST_LINK *Node = GetFirstNode(&Run->PendingList);
  while (!NodeIsListHead(&Run->PendingList, Node)) {
    PING_PENDING_ECHO *Echo = BASE_CR(Node, PING_PENDING_ECHO, Link);
    Node = GetNodeAfter(&Run->PendingList, Node);
    UINT32 Now = Run->TickCount;
    if (Now < Echo->SendTick || (UINT64)(Now - Echo->SendTick) * Run->TickPeriodMs <= kPingEchoTimeoutMs) {
      continue;
    }
    ShellPrintHiiAt(-1, -1, NULL, STR_PING_TIMEOUT, gShellNetwork1HiiHandle, (UINTN)Echo->Sequence);
    DropEcho(Run, Echo);
    Run->AnsweredCount++;
    Run->TimedOutCount++;
  }
  if (IsListEmpty(&Run->PendingList) && Run->AttemptCount >= Run->RequestCount) {
    Run->RunStatus = EFI_TIMEOUT;
  }
}

VOID EFIAPI PingOnReply(EFI_EVENT, VOID *Context) {
  auto *Run = (PING_RUN *)Context;
  if (Run->Signature != kPingSignature) {
    return;
  }
  if (Run->ReceiveToken.Ip4.Packet.RxData == NULL) {
    // A receive that ends in an error while the run goes on (the run's own
    // cancel comes only once it has ended) means no reply can come any more.
    EFI_STATUS Status = Run->ReceiveToken.Ip4.Status;
    if (Run->RunStatus == EFI_NOT_READY && EFI_ERROR(Status)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_PING_RECEIVE, gShellNetwork1HiiHandle, Status);
      Run->ReceiveFailed = TRUE;
      Run->RunStatus = EFI_ABORTED;
    }
    return;
  }
  ReplyView View = ViewOf(Run);
  // The packet is the instance's until it is handed back, whatever
  // becomes of it here. Once the run has ended (or is being taken down) a
  // late packet, which the stack may deliver from its own timer, changes
  // nothing.
  EFI_EVENT Recycle = View.Recycle;
  if (Run->RunStatus != EFI_NOT_READY) {
    Run->ReceiveToken.Ip4.Packet.RxData = NULL;
    if (Recycle != NULL) {
      gBS->SignalEvent(Recycle);
    }
    return;
  }

  PING_PENDING_ECHO *Echo = MatchReply(Run, View);
  if (Echo != NULL) {
    Run->AnsweredCount++;
    UINT32 SendTick = Echo->SendTick;
    UINT16 Sequence = Echo->Sequence;
    DropEcho(Run, Echo);
    UINT32 Now = Run->TickCount;
    UINT64 Rtt = Now >= SendTick ? (UINT64)(Now - SendTick) * Run->TickPeriodMs : 0;
    Run->RttTotal += Rtt;
    if (Rtt < Run->RttMin) {
      Run->RttMin = Rtt;
    }
    if (Rtt > Run->RttMax) {
      Run->RttMax = Rtt;
    }
    ShellPrintHiiAt(-1, -1, NULL, STR_PING_REPLY_INFO, gShellNetwork1HiiHandle, (UINTN)View.DataLength,
                    Run->TargetText, (UINTN)Sequence, (UINTN)View.HopLimit, (UINTN)Rtt,
                    (UINTN)(Rtt + Run->TickPeriodMs));
  }

  Run->ReceiveToken.Ip4.Packet.RxData = NULL;
  if (Run->AnsweredCount < Run->RequestCount) {
    Run->ReceiveToken.Ip4.Status = EFI_ABORTED;
    EFI_STATUS Status = PingIpReceive(Run);
    if (EFI_ERROR(Status)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_PING_RECEIVE, gShellNetwork1HiiHandle, Status);
      Run->ReceiveFailed = TRUE;
      Run->RunStatus = EFI_ABORTED;
    }
  } else {
    Run->RunStatus = EFI_SUCCESS;
  }
  if (Recycle != NULL) {
    gBS->SignalEvent(Recycle);
  }
}

VOID EFIAPI PingOnTick(EFI_EVENT, VOID *Context) {
  volatile UINT32 *Ticks = (volatile UINT32 *)Context;
  *Ticks = *Ticks + 1;
}
