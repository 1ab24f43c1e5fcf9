// A stand-in IPv4 service for the ping tests: three interfaces with IPv4
// service bindings and configuration protocols, whose children answer
// echo requests on the platform clock as the target address asks. Each
// Poll stalls one millisecond, the time a link takes, so a run moves on
// virtual time too.
//
//   interface  GetData                       children
//   eth1       EFI_NOT_STARTED               (never chosen)
//   eth2       station 0.0.0.0               (never chosen)
//   eth0       station 192.0.2.2/24          answer as below
//
// The last byte of a 192.0.2.x target picks the peer's behaviour:
//   1   every echo answered after 3 ms
//   3   the echo of sequence 2 lost
//   4   nothing answered
//   5   each answer preceded by one from another host and one of the
//       wrong length
//   6   Receive fails from its second call on
//   8, 9, 10  Transmit fails with EFI_NO_MAPPING, EFI_NOT_FOUND,
//       EFI_BAD_BUFFER_SIZE
//   11  Transmit fails from its second call on
//   12  transmits never complete (until cancelled); answers still come
//   14  the receive after the first answer ends in EFI_DEVICE_ERROR
// A multicast target is answered by 192.0.2.7.
//
// A fourth interface, eth3, has only IPv6: its addresses are fe80::2 and
// 2001:db8::2, and its children answer 2001:db8::1 (hop limit 64) and
// 2001:db8::5 (each answer preceded by one that is not ICMPv6).
//
// What a well-behaved user must do is checked and reported on the console
// with a "PingPeer:" line: a malformed echo, a child destroyed with tokens
// still queued, a received packet never recycled.
#include <Uefi.h>

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <Protocol/Ip6.h>

#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>

namespace {

// Set when a child is created and cleared when it is destroyed. ChildOf and ChildOf6 refuse a
// record that does not carry it.
constexpr UINT32 kChildSignature = 0x72656550;  // "Peer"
// Bounds both the sent tokens and the waiting answers of one child. A full token list makes
// Transmit fail, while a full answer list silently drops the answer.
constexpr UINTN kMaxQueued = 64;
// Counted in polls of the child. With PollCount at 10 an echo is due at 13, the third poll from
// then.
constexpr UINT32 kAnswerPolls = 3;
// The longest IPv4 answer handed over in one piece: 1000 bytes go whole, 1001 go as 1000 and 1.
constexpr UINT32 kSplitAt = 1000;

// Only two kinds change how an answer is built: WrongLength adds a byte in Queue, and NotIcmp
// changes the next header in Deliver. OtherHost differs from Right by the source its caller passes
// to Queue.
enum class Kind : UINT8 { Right, OtherHost, WrongLength, NotIcmp };

// The two protocols' tokens have one layout; the stand-in keeps both as
// IPv4 tokens.
static_assert(sizeof(EFI_IP4_COMPLETION_TOKEN) == sizeof(EFI_IP6_COMPLETION_TOKEN));
static_assert(sizeof(EFI_IP6_FRAGMENT_DATA) == sizeof(EFI_IP4_FRAGMENT_DATA));

// An answer waiting in its child. It owns Message until Deliver passes it to a Delivered or the
// child is destroyed.
struct Answer {
  UINT32 DuePoll;
  Kind What;
  // The length the receiver is told, which for WrongLength is one more than the echo's.
  UINT32 Length;
  UINT8 *Message;  // pool, the echo as sent
  EFI_IPv4_ADDRESS Source;
};

// A delivered packet, until its user recycles it.
struct Delivered {
  // The owner's Ip6 tells which half is in use.
  union {
    struct {
      EFI_IP4_RECEIVE_DATA Rx;
      // Must lie directly behind Rx, whose table is declared with one entry: the receiver reads
      // this one as the second.
      EFI_IP4_FRAGMENT_DATA Second;  // FragmentTable[1]
    } V4;
    struct {
      EFI_IP6_RECEIVE_DATA Rx;
      EFI_IP6_FRAGMENT_DATA Second;
    } V6;
  };
  // The receive data points at one of these two headers, so they live in the packet and go with
  // it.
  EFI_IP4_HEADER Header;
  EFI_IP6_HEADER Header6;
  // The child whose Outstanding the recycle lowers, so it must outlive the packet.
  struct Child *Owner;
  // The buffer taken over from the answer. Every fragment points into it, and OnRecycle frees it.
  UINT8 *Data;
};

// One instance of either protocol. Both tables are embedded so that a protocol pointer leads back
// to the record, but only the one Ip6 names is installed. The routines ending in "On" serve both
// families through the same queues.
struct Child {
  UINT32 Signature;
  EFI_IP4_PROTOCOL Protocol;
  EFI_IP6_PROTOCOL Protocol6;
  BOOLEAN Ip6;
  // Set by Peer6Configure. It is the source of the answers, and its last byte picks the behaviour.
  EFI_IPv6_ADDRESS Target6;
  EFI_HANDLE Handle;
  BOOLEAN Configured;
  // The child's clock: one more for each poll, after its stall of a millisecond.
  UINT32 PollCount;
  // Counts IPv4 transmits that pass the first checks, including those then refused on purpose.
  UINT32 TransmitCalls;
  UINT32 ReceiveCalls;
  // Stays 0 for IPv6 and when the first echo went to a multicast target, so the special cases of
  // ReceiveOn and PollOn do not apply there.
  UINT8 TargetLast;  // the last byte of the first echo's 192.0.2.x target
  // The user's token, at most one at a time. NULL once it is completed or cancelled.
  EFI_IP4_COMPLETION_TOKEN *ReceiveToken;
  // Accepted and not yet completed; the tokens remain the user's. The order is not kept, since a
  // cancel moves the last one into the gap.
  EFI_IP4_COMPLETION_TOKEN *Sent[kMaxQueued];
  UINTN SentCount;
  // In order of DuePoll without sorting: each answer is due a fixed number of polls after its
  // echo, and new ones go to the end.
  Answer Answers[kMaxQueued];
  UINTN AnswerCount;
  UINTN Outstanding;  // delivered and not recycled
};

// Each interface has its own protocol tables, so the address of a table tells a service or
// configuration routine which interface it was called on.
struct Interface {
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  EFI_IP4_CONFIG2_PROTOCOL Config;
  EFI_IP6_CONFIG_PROTOCOL Config6;
  EFI_HANDLE Handle;
  const CHAR16 *Name;
  // Used for IPv4 only; Peer6GetData holds the addresses of eth3.
  UINT8 Station[4];
  BOOLEAN Started;
  BOOLEAN Ip6;
};

VOID Say(const CHAR16 *Text) { gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)Text); }

// Writes the digits from the end of the buffer backwards: 42 puts 2 at index 22 and 4 at 21, and
// printing starts there. The loop runs at least once, so 0 prints as "0". A 64-bit number needs 20
// digits at most, which fits.
VOID SayNumber(const CHAR16 *Before, UINTN Number, const CHAR16 *After) {
  CHAR16 Digits[24];
  UINTN At = 23;
  Digits[At] = 0;
  do {
    Digits[--At] = (CHAR16)(u'0' + Number % 10);
    Number /= 10;
  } while (Number != 0 && At > 0);
  Say(Before);
  Say(&Digits[At]);
  Say(After);
}

// NULL for a NULL pointer, a record without the signature or a child of the other family. Callers
// pass the result on unchecked to ReceiveOn, CancelOn and PollOn, which turn NULL into
// EFI_INVALID_PARAMETER.
Child *ChildOf(EFI_IP4_PROTOCOL *This) {
  if (This == NULL) {
    return NULL;
  }
  Child *C = BASE_CR(This, Child, Protocol);
  return C->Signature == kChildSignature && !C->Ip6 ? C : NULL;
}

// The IPv6 table sits at another offset in the record, so each family needs its own way back.
Child *ChildOf6(EFI_IP6_PROTOCOL *This) {
  if (This == NULL) {
    return NULL;
  }
  Child *C = BASE_CR(This, Child, Protocol6);
  return C->Signature == kChildSignature && C->Ip6 ? C : NULL;
}

// The Internet checksum of the message, 0 when it is right.
UINT16 Checksum(const UINT8 *Bytes, UINT32 Length) {
  // Sums big-endian words, while ping sums little-endian ones; both give the same bytes. For an
  // echo with sequence 1 and tick 0 the words here are 0x0800 and 0x0100, so the checksum is
  // 0xF6FF. Ping gets 0xFFF6 and stores it low byte first, again F6 FF.
  UINT32 Sum = 0;
  for (UINT32 Index = 0; Index + 1 < Length; Index += 2) {
    Sum += (UINT32)(Bytes[Index] << 8 | Bytes[Index + 1]);
  }
  // An odd last byte counts as the high byte of a word padded with zero.
  if ((Length & 1) != 0) {
    Sum += (UINT32)(Bytes[Length - 1] << 8);
  }
  // One fold can carry again: 0x1FFFF becomes 0x10000, and only the second fold gives 1.
  while ((Sum >> 16) != 0) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (UINT16)~Sum;
}

// Runs when the user signals the packet's recycle event, and only once, as it closes that event.
// Header and data are gone afterwards, so the user must be done with both before signalling.
VOID EFIAPI OnRecycle(EFI_EVENT Event, VOID *Context) {
  auto *Packet = (Delivered *)Context;
  Packet->Owner->Outstanding--;
  gBS->CloseEvent(Event);
  PoolFree(Packet->Data);
  PoolFree(Packet);
}

// The status is stored before the signal because the notification reads it. Callers take the token
// out of the child first: the notification may run inside SignalEvent and arm, cancel or free
// tokens.
VOID Complete(EFI_IP4_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
  Token->Status = Status;
  gBS->SignalEvent(Token->Event);
}

// Keeps a copy of the echo, since the sender may free its buffer once the transmit completes. When
// the list is full or memory runs out nothing is queued, and the echo looks lost to the sender.
VOID Queue(Child *C, UINT32 Due, Kind What, const UINT8 *Message, UINT32 Length, UINT8 SourceLast) {
  if (C->AnswerCount == kMaxQueued) {
    return;
  }
  // The spare byte, set to zero below, lets a WrongLength answer be one byte longer and still lie
  // within its buffer.
  UINT8 *Copy = (UINT8 *)PoolAlloc(Length + 1);
  if (Copy == NULL) {
    return;
  }
  MemCopy(Copy, Message, Length);
  Copy[Length] = 0;
  Answer &A = C->Answers[C->AnswerCount++];
  A.DuePoll = Due;
  A.What = What;
  A.Length = What == Kind::WrongLength ? Length + 1 : Length;
  A.Message = Copy;
  // Used for IPv4 only; Deliver gives IPv6 answers the configured target as their source.
  A.Source = {{192, 0, 2, SourceLast}};
}

// Hands the oldest due answer to the armed receive token.
VOID Deliver(Child *C) {
  // Without an armed token the answers keep waiting, even past their due poll. Looking at the
  // first is enough, as none behind it is due earlier. One call hands over at most one answer.
  if (C->ReceiveToken == NULL || C->AnswerCount == 0 || C->Answers[0].DuePoll > C->PollCount) {
    return;
  }
  // From here this function owns the message, and each failure below must free it. The answer is
  // then lost, not tried again.
  Answer A = C->Answers[0];
  for (UINTN Index = 1; Index < C->AnswerCount; Index++) {
    C->Answers[Index - 1] = C->Answers[Index];
  }
  C->AnswerCount--;
  auto *Packet = (Delivered *)PoolAllocZero(sizeof(Delivered));
  if (Packet == NULL) {
    PoolFree(A.Message);
    return;
  }
  Packet->Owner = C;
  Packet->Data = A.Message;
  // Points at the RecycleSignal of the half in use, so that CreateEvent stores the event straight
  // into the receive data.
  EFI_EVENT *Recycle = NULL;
  if (C->Ip6) {
    // Only the type changes. Sequence and tick come back as sent, which is what PingMatchReply
    // looks for, and the checksum stays at the zero Peer6Transmit insisted on.
    A.Message[0] = 129;  // echo reply
    Packet->Header6.VersionAndClass = 0x60;
    // 17 is UDP and 58 ICMPv6. Everything else in a NotIcmp packet would match the echo, so the
    // receiver can tell it only by this field.
    Packet->Header6.NextHeader = A.What == Kind::NotIcmp ? 17 : 58;
    Packet->Header6.HopLimit = 64;
    Packet->Header6.SourceAddress = C->Target6;
    EFI_IP6_RECEIVE_DATA &Rx = Packet->V6.Rx;
    Rx.Header = &Packet->Header6;
    Rx.HeaderLength = sizeof(EFI_IP6_HEADER);
    Rx.DataLength = A.Length;
    Rx.FragmentCount = 1;
    Rx.FragmentTable[0] = {A.Length, A.Message};
    Recycle = &Rx.RecycleSignal;
  } else {
    A.Message[0] = 0;  // echo reply
    // The checksum field must be zero while it is summed. A new sum is needed as the type went
    // from 8 to 0 and the length may have grown: for sequence 1 and tick 0, F6FF becomes FEFF.
    A.Message[2] = 0;
    A.Message[3] = 0;
    UINT16 Sum = Checksum(A.Message, A.Length);
    A.Message[2] = (UINT8)(Sum >> 8);
    A.Message[3] = (UINT8)Sum;
    // Counted in 32-bit words, so 5 stands for the 20 bytes of a header without options.
    Packet->Header.HeaderLength = 5;
    Packet->Header.Version = 4;
    Packet->Header.TimeToLive = 64;
    Packet->Header.Protocol = 1;
    Packet->Header.SourceAddress = A.Source;
    Packet->Header.DestinationAddress = {{192, 0, 2, 2}};
    EFI_IP4_RECEIVE_DATA &Rx = Packet->V4.Rx;
    Rx.Header = &Packet->Header;
    Rx.HeaderLength = sizeof(EFI_IP4_HEADER);
    Rx.DataLength = A.Length;
    // Long answers come in two pieces, as a reassembled datagram may.
    if (A.Length > kSplitAt) {
      // An answer of 1400 bytes goes as 1000 and 400, both pieces pointing into the one buffer.
      Rx.FragmentCount = 2;
      Rx.FragmentTable[0] = {kSplitAt, A.Message};
      Packet->V4.Second = {A.Length - kSplitAt, A.Message + kSplitAt};
    } else {
      Rx.FragmentCount = 1;
      Rx.FragmentTable[0] = {A.Length, A.Message};
    }
    Recycle = &Rx.RecycleSignal;
  }
  // Without this event the user could not hand the packet back, so a failure drops it undelivered.
  // At TPL_NOTIFY the recycle runs at once when signalled from TPL_CALLBACK or below.
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnRecycle, Packet, Recycle))) {
    PoolFree(A.Message);
    PoolFree(Packet);
    return;
  }
  // Counted before the token completes, because its notification may recycle the packet right
  // there and lower the count.
  C->Outstanding++;
  EFI_IP4_COMPLETION_TOKEN *Token = C->ReceiveToken;
  // Cleared before completion, so that the notification can arm the same token again. Clearing it
  // afterwards would lose the new receive.
  C->ReceiveToken = NULL;
  Token->Packet.RxData = C->Ip6 ? (EFI_IP4_RECEIVE_DATA *)(VOID *)&Packet->V6.Rx : &Packet->V4.Rx;
  Complete(Token, EFI_SUCCESS);
}

// Accepts only the settings checked below, so a user that configures otherwise fails here and not
// later in the run. NULL data, which resets an instance in UEFI, is refused.
EFI_STATUS EFIAPI PeerConfigure(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *Data) {
  Child *C = ChildOf(This);
  if (C == NULL || Data == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Data->DefaultProtocol != 1 || !Data->AcceptIcmpErrors || !Data->UseDefaultAddress || Data->TimeToLive != 128 ||
      Data->AcceptAnyProtocol || Data->AcceptPromiscuous || Data->RawData) {
    return EFI_INVALID_PARAMETER;
  }
  C->Configured = TRUE;
  return EFI_SUCCESS;
}

// Refuses scripted targets first, then checks the message, queues the token and last queues the
// answers. Nothing completes within the call; that is left to PollOn and CancelOn.
EFI_STATUS EFIAPI PeerTransmit(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  Child *C = ChildOf(This);
  if (C == NULL || Token == NULL || Token->Event == NULL || Token->Packet.TxData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  const EFI_IP4_TRANSMIT_DATA *Tx = Token->Packet.TxData;
  const UINT8 *Target = Tx->DestinationAddress.Addr;
  // Counted before the scripted failures: for target 11 the first call finds 1 and passes, the
  // second finds 2 and fails.
  C->TransmitCalls++;
  UINT8 Last = Target[3];
  BOOLEAN Ours = Target[0] == 192 && Target[1] == 0 && Target[2] == 2;
  // Only the first call sets this, even if it is refused below.
  if (C->TransmitCalls == 1 && Ours) {
    C->TargetLast = Last;
  }
  if (Ours && Last == 8) {
    return EFI_NO_MAPPING;
  }
  if (Ours && Last == 9) {
    return EFI_NOT_FOUND;
  }
  if (Ours && Last == 10) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Ours && Last == 11 && C->TransmitCalls > 1) {
    return EFI_DEVICE_ERROR;
  }
  // The whole message must lie in one fragment, without options, and hold at least the 8 bytes of
  // an ICMP header.
  if (Tx->FragmentCount != 1 || Tx->OverrideData != NULL || Tx->OptionsLength != 0 ||
      Tx->FragmentTable[0].FragmentLength != Tx->TotalDataLength || Tx->TotalDataLength < 8 ||
      Tx->FragmentTable[0].FragmentBuffer == NULL) {
    Say(u"PingPeer: malformed transmit data\r\n");
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Message = (const UINT8 *)Tx->FragmentTable[0].FragmentBuffer;
  UINT32 Length = Tx->TotalDataLength;
  // A message that includes its own correct checksum sums to 0.
  if (Message[0] != 8 || Message[1] != 0 || Checksum(Message, Length) != 0) {
    Say(u"PingPeer: malformed echo request\r\n");
    return EFI_INVALID_PARAMETER;
  }
  // A token still queued cannot be sent again, or it would be completed twice.
  for (UINTN Index = 0; Index < C->SentCount; Index++) {
    if (C->Sent[Index] == Token) {
      return EFI_ACCESS_DENIED;
    }
  }
  if (C->SentCount == kMaxQueued) {
    return EFI_OUT_OF_RESOURCES;
  }
  C->Sent[C->SentCount++] = Token;

  // Low byte first, as PingSendEcho stores it.
  UINT16 Sequence = (UINT16)(Message[6] | Message[7] << 8);
  UINT32 Due = C->PollCount + kAnswerPolls;
  BOOLEAN Multicast = Target[0] >= 224 && Target[0] <= 239;
  if (Multicast) {
    // A multicast address cannot be a source, so one host of the group answers in its own name.
    Queue(C, Due, Kind::Right, Message, Length, 7);
  } else if (Ours && (Last == 1 || Last == 6 || Last == 11 || Last == 12 || Last == 14 ||
                      (Last == 3 && Sequence != 2))) {
    Queue(C, Due, Kind::Right, Message, Length, Last);
  } else if (Ours && Last == 5) {
    // All three are due at the same poll, but each poll delivers one. Due at 13, they arrive at
    // polls 13, 14 and 15 if the user arms its token again after each.
    Queue(C, Due, Kind::OtherHost, Message, Length, 9);
    Queue(C, Due, Kind::WrongLength, Message, Length, Last);
    Queue(C, Due, Kind::Right, Message, Length, Last);
  }
  // Targets that get no answer succeed too, so a lost echo shows only as silence.
  return EFI_SUCCESS;
}

// Arms the one receive token for either family. An answer already due waits for the next poll and
// is not delivered from here.
EFI_STATUS ReceiveOn(Child *C, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (C == NULL || Token == NULL || Token->Event == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  // Arming the same token twice is refused quietly; a different one while the first is armed is
  // also reported on the console.
  if (C->ReceiveToken == Token) {
    return EFI_ACCESS_DENIED;
  }
  if (C->ReceiveToken != NULL) {
    Say(u"PingPeer: a second receive token\r\n");
    return EFI_ACCESS_DENIED;
  }
  C->ReceiveCalls++;
  // Receive sees no target; the child goes by its first echo's.
  if (C->ReceiveCalls > 1 && C->TargetLast == 6) {
    // The token is not kept, so it will not be completed: the return value is all the user gets.
    return EFI_DEVICE_ERROR;
  }
  C->ReceiveToken = Token;
  return EFI_SUCCESS;
}

// A NULL token cancels everything. Each cancelled token is completed with EFI_ABORTED before the
// call returns, and the child no longer refers to it. EFI_NOT_FOUND means that nothing matched.
EFI_STATUS CancelOn(Child *C, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (C == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Found = FALSE;
  if (C->ReceiveToken != NULL && (Token == NULL || Token == C->ReceiveToken)) {
    EFI_IP4_COMPLETION_TOKEN *Receive = C->ReceiveToken;
    C->ReceiveToken = NULL;
    // No data together with an error status tells PingOnReply that the receive ended without a
    // packet.
    Receive->Packet.RxData = NULL;
    Complete(Receive, EFI_ABORTED);
    Found = TRUE;
  }
  for (UINTN Index = 0; Index < C->SentCount;) {
    if (Token == NULL || C->Sent[Index] == Token) {
      EFI_IP4_COMPLETION_TOKEN *Sent = C->Sent[Index];
      // The last token fills the gap, so Index must stay where it is to look at that one next.
      // Cancelling A in A, B, C leaves C, B.
      C->Sent[Index] = C->Sent[--C->SentCount];
      Complete(Sent, EFI_ABORTED);
      Found = TRUE;
    } else {
      Index++;
    }
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// One step of the child's time. The stall and the count come first, so an answer due in three
// polls is delivered after three milliseconds of stalls.
EFI_STATUS PollOn(Child *C) {
  if (C == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  gBS->Stall(1000);
  C->PollCount++;
  // For 192.0.2.14 the receive armed after the first answer ends in an
  // error, without data.
  if (C->TargetLast == 14 && C->ReceiveCalls > 1 && C->ReceiveToken != NULL) {
    EFI_IP4_COMPLETION_TOKEN *Receive = C->ReceiveToken;
    C->ReceiveToken = NULL;
    Receive->Packet.RxData = NULL;
    Complete(Receive, EFI_DEVICE_ERROR);
  }
  Deliver(C);
  // Sent frames complete after any answer due now, as a link whose
  // transmit completions are reaped late would; for 192.0.2.12 never.
  if (C->TargetLast != 12) {
    while (C->SentCount > 0) {
      Complete(C->Sent[--C->SentCount], EFI_SUCCESS);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeerReceive(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  return ReceiveOn(ChildOf(This), Token);
}
EFI_STATUS EFIAPI PeerCancel(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  return CancelOn(ChildOf(This), Token);
}
EFI_STATUS EFIAPI PeerPoll(EFI_IP4_PROTOCOL *This) { return PollOn(ChildOf(This)); }

// The IPv6 child: configured with its target, so the echoes carry none.
EFI_STATUS EFIAPI Peer6Configure(EFI_IP6_PROTOCOL *This, EFI_IP6_CONFIG_DATA *Data) {
  Child *C = ChildOf6(This);
  if (C == NULL || Data == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The global address that Peer6GetData reports second. A user that picks the link-local one for
  // these targets is refused.
  static const UINT8 kStation[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  if (Data->DefaultProtocol != 58 || !Data->AcceptIcmpErrors || Data->HopLimit != 128 ||
      MemCompare(Data->StationAddress.Addr, kStation, 16) != 0 || MemIsAllZero(&Data->DestinationAddress, 16)) {
    return EFI_INVALID_PARAMETER;
  }
  C->Target6 = Data->DestinationAddress;
  C->Configured = TRUE;
  return EFI_SUCCESS;
}

// Unlike IPv4, the destination must be left zero, as Peer6Configure has it already, and so must
// the checksum. TransmitCalls and TargetLast are not touched, so behaviour depends on Target6
// alone.
EFI_STATUS EFIAPI Peer6Transmit(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token) {
  Child *C = ChildOf6(This);
  if (C == NULL || Token == NULL || Token->Event == NULL || Token->Packet.TxData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  const EFI_IP6_TRANSMIT_DATA *Tx = Token->Packet.TxData;
  if (Tx->FragmentCount != 1 || Tx->OverrideData != NULL || Tx->ExtHdrsLength != 0 ||
      !MemIsAllZero(&Tx->DestinationAddress, 16) || Tx->FragmentTable[0].FragmentLength != Tx->DataLength ||
      Tx->DataLength < 8 || Tx->FragmentTable[0].FragmentBuffer == NULL) {
    Say(u"PingPeer: malformed transmit data\r\n");
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Message = (const UINT8 *)Tx->FragmentTable[0].FragmentBuffer;
  if (Message[0] != 128 || Message[1] != 0 || Message[2] != 0 || Message[3] != 0) {
    Say(u"PingPeer: malformed echo request\r\n");
    return EFI_INVALID_PARAMETER;
  }
  if (C->SentCount == kMaxQueued) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Token4 = (EFI_IP4_COMPLETION_TOKEN *)(VOID *)Token;
  C->Sent[C->SentCount++] = Token4;
  UINT32 Due = C->PollCount + kAnswerPolls;
  UINT8 Last = C->Target6.Addr[15];
  if (Last == 5) {
    // Queued ahead of the right answer with the same due poll, so it arrives one poll earlier.
    Queue(C, Due, Kind::NotIcmp, Message, Tx->DataLength, Last);
  }
  if (Last == 1 || Last == 5) {
    Queue(C, Due, Kind::Right, Message, Tx->DataLength, Last);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Peer6Receive(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token) {
  return ReceiveOn(ChildOf6(This), (EFI_IP4_COMPLETION_TOKEN *)(VOID *)Token);
}
EFI_STATUS EFIAPI Peer6Cancel(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token) {
  return CancelOn(ChildOf6(This), (EFI_IP4_COMPLETION_TOKEN *)(VOID *)Token);
}
EFI_STATUS EFIAPI Peer6Poll(EFI_IP6_PROTOCOL *This) { return PollOn(ChildOf6(This)); }

EFI_STATUS EFIAPI PeerGetModeData(EFI_IP4_PROTOCOL *, EFI_IP4_MODE_DATA *, EFI_MANAGED_NETWORK_CONFIG_DATA *,
                                  EFI_SIMPLE_NETWORK_MODE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PeerGroups(EFI_IP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI PeerRoutes(EFI_IP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *) {
  return EFI_UNSUPPORTED;
}

// The zeroed record starts unconfigured and with empty queues. It belongs to the child handle
// until PeerDestroyChild, and is freed here if its protocol cannot be installed.
EFI_STATUS EFIAPI PeerCreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  if (This == NULL || ChildHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *I = BASE_CR(This, Interface, Binding);
  auto *C = (Child *)PoolAllocZero(sizeof(Child));
  if (C == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  C->Signature = kChildSignature;
  C->Ip6 = I->Ip6;
  C->Protocol = {PeerGetModeData, PeerConfigure, PeerGroups, PeerRoutes,
                 PeerTransmit,    PeerReceive,   PeerCancel, PeerPoll};
  // The NULL members have no routine behind them, so a user of the IPv6 child must not call them.
  C->Protocol6 = {NULL, Peer6Configure, NULL, NULL, NULL, Peer6Transmit, Peer6Receive, Peer6Cancel, Peer6Poll};
  EFI_STATUS Status =
      C->Ip6 ? gBS->InstallMultipleProtocolInterfaces(ChildHandle, (EFI_GUID *)&gEfiIp6ProtocolGuid, &C->Protocol6,
                                                      NULL)
             : gBS->InstallMultipleProtocolInterfaces(ChildHandle, (EFI_GUID *)&gEfiIp4ProtocolGuid, &C->Protocol,
                                                      NULL);
  if (EFI_ERROR(Status)) {
    PoolFree(C);
    return Status;
  }
  C->Handle = *ChildHandle;
  return EFI_SUCCESS;
}

// Tokens or packets left over are reported but do not stop the destruction.
EFI_STATUS EFIAPI PeerDestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  if (This == NULL || ChildHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *I = BASE_CR(This, Interface, Binding);
  const EFI_GUID *Guid = I->Ip6 ? &gEfiIp6ProtocolGuid : &gEfiIp4ProtocolGuid;
  VOID *Protocol = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(ChildHandle, (EFI_GUID *)Guid, &Protocol))) {
    return EFI_UNSUPPORTED;
  }
  Child *C = I->Ip6 ? ChildOf6((EFI_IP6_PROTOCOL *)Protocol) : ChildOf((EFI_IP4_PROTOCOL *)Protocol);
  if (C == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (C->ReceiveToken != NULL || C->SentCount != 0) {
    SayNumber(u"PingPeer: ", C->SentCount + (C->ReceiveToken != NULL ? 1 : 0), u" tokens left queued\r\n");
  }
  if (C->Outstanding != 0) {
    SayNumber(u"PingPeer: ", C->Outstanding, u" packets not recycled\r\n");
  }
  // Comes before anything is freed: if the protocol cannot be removed, the child must stay whole
  // for whoever still uses it.
  EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(ChildHandle, (EFI_GUID *)Guid, Protocol, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // These answers were never delivered and still belong to the child. Those delivered belong to
  // their packets.
  for (UINTN Index = 0; Index < C->AnswerCount; Index++) {
    PoolFree(C->Answers[Index].Message);
  }
  // Packets never recycled stay with their events, so a late recycle
  // still finds them; the child record goes only when none is out.
  C->Signature = 0;
  if (C->Outstanding == 0) {
    PoolFree(C);
  }
  return EFI_SUCCESS;
}

// The two flags at the end are Started and Ip6. The protocol tables are empty here and filled by
// the entry point before they are installed.
Interface gInterfaces[] = {
    {{}, {}, {}, NULL, u"eth1", {0, 0, 0, 0}, FALSE, FALSE},
    {{}, {}, {}, NULL, u"eth2", {0, 0, 0, 0}, TRUE, FALSE},
    {{}, {}, {}, NULL, u"eth0", {192, 0, 2, 2}, TRUE, FALSE},
    {{}, {}, {}, NULL, u"eth3", {0, 0, 0, 0}, TRUE, TRUE},
};

// Compares addresses rather than computing the record from the pointer, so a pointer that is not
// in the table gives NULL.
Interface *InterfaceOf(EFI_IP4_CONFIG2_PROTOCOL *This) {
  for (Interface &I : gInterfaces) {
    if (&I.Config == This) {
      return &I;
    }
  }
  return NULL;
}

// Serves the usual two calls: a size of 0 with NULL data returns EFI_BUFFER_TOO_SMALL and the size
// needed, and a second call with that much room fills it.
EFI_STATUS EFIAPI PeerGetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN *DataSize,
                              VOID *Data) {
  Interface *I = InterfaceOf(This);
  if (I == NULL || DataSize == NULL || (Data == NULL && *DataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType != Ip4Config2DataTypeInterfaceInfo) {
    return EFI_NOT_FOUND;
  }
  // Checked before the size, so eth1 fails already when asked how much room is needed.
  if (!I->Started) {
    return EFI_NOT_STARTED;
  }
  if (*DataSize < sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)) {
    *DataSize = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO);
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Info = (EFI_IP4_CONFIG2_INTERFACE_INFO *)Data;
  MemZero(Info, sizeof(*Info));
  // Copies no terminator; the zeroed structure supplies it.
  for (UINTN Index = 0; I->Name[Index] != 0; Index++) {
    Info->Name[Index] = I->Name[Index];
  }
  Info->IfType = 1;
  Info->HwAddressSize = 6;
  MemCopy(Info->StationAddress.Addr, I->Station, 4);
  Info->SubnetMask = {{255, 255, 255, 0}};
  *DataSize = sizeof(*Info);
  return EFI_SUCCESS;
}

// The interface information with its address list behind it, in one block.
struct Ip6Info {
  EFI_IP6_CONFIG_INTERFACE_INFO Info;
  EFI_IP6_ADDRESS_INFO Addresses[2];
};

// Names eth3 and its addresses directly instead of looking up the interface, so it holds for a
// single IPv6 interface only.
EFI_STATUS EFIAPI Peer6GetData(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE DataType, UINTN *DataSize,
                               VOID *Data) {
  if (This == NULL || DataSize == NULL || (Data == NULL && *DataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType != Ip6ConfigDataTypeInterfaceInfo) {
    return EFI_NOT_FOUND;
  }
  if (*DataSize < sizeof(Ip6Info)) {
    *DataSize = sizeof(Ip6Info);
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Block = (Ip6Info *)Data;
  MemZero(Block, sizeof(*Block));
  static const CHAR16 kName[] = u"eth3";
  MemCopy(Block->Info.Name, kName, sizeof(kName));
  Block->Info.IfType = 1;
  Block->Info.HwAddressSize = 6;
  Block->Info.AddressInfoCount = 2;
  // Points into the caller's own buffer. The list lasts as long as that buffer and is not freed
  // separately, and a copy of the block would still point at the original.
  Block->Info.AddressInfo = Block->Addresses;
  // The link-local address comes first, so a user that simply takes the first entry fails at
  // Peer6Configure.
  Block->Addresses[0] = {{{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}}, 64};
  Block->Addresses[1] = {{{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}}, 64};
  *DataSize = sizeof(*Block);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Peer6SetData(EFI_IP6_CONFIG_PROTOCOL *, EFI_IP6_CONFIG_DATA_TYPE, UINTN, VOID *) {
  return EFI_WRITE_PROTECTED;
}
EFI_STATUS EFIAPI Peer6Notify(EFI_IP6_CONFIG_PROTOCOL *, EFI_IP6_CONFIG_DATA_TYPE, EFI_EVENT) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PeerSetData(EFI_IP4_CONFIG2_PROTOCOL *, EFI_IP4_CONFIG2_DATA_TYPE, UINTN, VOID *) {
  return EFI_WRITE_PROTECTED;
}
EFI_STATUS EFIAPI PeerNotify(EFI_IP4_CONFIG2_PROTOCOL *, EFI_IP4_CONFIG2_DATA_TYPE, EFI_EVENT) {
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Must come first, since the loop below already works through gBS.
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  for (Interface &I : gInterfaces) {
    // The tables are complete before they are installed, because an installation can notify
    // others, who may call them at once.
    I.Binding = {PeerCreateChild, PeerDestroyChild};
    // PeerNotify fills both the register and the unregister member, as it refuses either way.
    I.Config = {PeerSetData, PeerGetData, PeerNotify, PeerNotify};
    I.Config6 = {Peer6SetData, Peer6GetData, Peer6Notify, Peer6Notify};
    // Handle starts as NULL, so each interface gets a new handle of its own. Service binding and
    // configuration go on the same one, which lets a user get from one to the other.
    EFI_STATUS Status =
        I.Ip6 ? gBS->InstallMultipleProtocolInterfaces(&I.Handle, (EFI_GUID *)&gEfiIp6ServiceBindingProtocolGuid,
                                                       &I.Binding, (EFI_GUID *)&gEfiIp6ConfigProtocolGuid,
                                                       &I.Config6, NULL)
              : gBS->InstallMultipleProtocolInterfaces(&I.Handle, (EFI_GUID *)&gEfiIp4ServiceBindingProtocolGuid,
                                                       &I.Binding, (EFI_GUID *)&gEfiIp4Config2ProtocolGuid,
                                                       &I.Config, NULL);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}
