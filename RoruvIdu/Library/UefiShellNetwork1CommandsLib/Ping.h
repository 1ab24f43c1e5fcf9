// The run record of one ping and the routines that send echoes, expire them
// and match replies. The handler drives them; they are apart so that their
// timing and matching can be followed on their own.
#pragma once

#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/Ip6.h>

inline constexpr UINT32 kPingSignature = 0x676E6950;  // "Ping"
inline constexpr UINT32 kPingIp4 = 1;
inline constexpr UINT32 kPingIp6 = 2;
// An echo not answered in this time has timed out.
inline constexpr UINT64 kPingEchoTimeoutMs = 5000;
// The part of an echo that ping fills: header, then the tick it was sent at.
inline constexpr UINT32 kPingEchoStampEnd = 12;

// The members of the configured instance that a run drives, each typed for
// its protocol; IpChoice tells which half is set.
typedef struct {
  struct {
    EFI_IP4_TRANSMIT Transmit;
    EFI_IP4_RECEIVE Receive;
    EFI_IP4_CANCEL Cancel;
    EFI_IP4_POLL Poll;
  } Ip4;
  struct {
    EFI_IP6_TRANSMIT Transmit;
    EFI_IP6_RECEIVE Receive;
    EFI_IP6_CANCEL Cancel;
    EFI_IP6_POLL Poll;
  } Ip6;
} PING_IP_CALLS;

// IPv4 and IPv6 completion tokens share their layout.
typedef union {
  EFI_IP4_COMPLETION_TOKEN Ip4;
  EFI_IP6_COMPLETION_TOKEN Ip6;
} PING_TOKEN;
static_assert(sizeof(EFI_IP4_COMPLETION_TOKEN) == sizeof(EFI_IP6_COMPLETION_TOKEN));

typedef struct {
  LIST_LINK Link;
  UINT16 Sequence;
  UINT32 SendTick;
  PING_TOKEN *Token;
} PING_PENDING_ECHO;

typedef struct {
  UINT32 Signature;
  EFI_HANDLE ServiceHandle;
  EFI_HANDLE ChildHandle;
  EFI_EVENT SendTimer;
  UINT32 TickPeriodMs;
  volatile UINT32 TickCount;
  EFI_EVENT TickTimer;
  volatile EFI_STATUS RunStatus;
  LIST_LINK PendingList;
  UINT16 AnsweredCount;
  UINT16 SentCount;
  UINT64 RttTotal;
  UINT64 RttMin;
  UINT64 RttMax;
  UINT32 RequestCount;
  UINT32 EchoSize;
  UINT32 IpChoice;
  PING_IP_CALLS ProtocolPointers;
  VOID *IpInstance;
  EFI_IPv6_ADDRESS SourceAddress;
  EFI_IPv6_ADDRESS TargetAddress;
  PING_TOKEN ReceiveToken;
  UINT16 TimedOutCount;
  // Echoes the send timer tried to send, handed on or not: a run whose
  // transmits keep failing still ends after its count.
  UINT32 AttemptCount;
  // Receive could not be armed again: no reply can arrive any more.
  BOOLEAN ReceiveFailed;
  // The target as typed, for the messages.
  const CHAR16 *TargetText;
} PING_RUN;

// The ones'-complement sum of Length bytes read as little-endian 16-bit
// words (an odd last byte as the low byte), folded to 16 bits, not
// complemented.
UINT16 NetChecksum16(const VOID *Buffer, UINTN Length);

// The milliseconds one tick stands for, from the stalls of 1 ms it took
// for Ticks ticks to pass: rounded and never below 1, since a host that is
// briefly slow lets several ticks fall into one stall and the ratio can
// come out below 1 with the timer right; 0 when no tick came.
UINT32 PingTickPeriod(UINT32 Stalls, UINT32 Ticks);

// Builds and transmits the next echo. EFI_OUT_OF_RESOURCES with nothing
// kept, or the status of creating its event or of Transmit (the echo then
// dropped); EFI_SUCCESS counts it as sent.
EFI_STATUS PingSendEcho(PING_RUN *Run);
// Closes the echo's token event and frees what PingSendEcho allocated.
VOID PingFreePendingEcho(PING_PENDING_ECHO *Echo, UINT32 IpChoice);

// The pending echo that the packet in Run's receive token answers, or NULL
// when it answers none (or there is no packet). The packet is read only
// within the lengths its receive data gives.
PING_PENDING_ECHO *PingMatchReply(PING_RUN *Run);

// The instance's members for the run's protocol. Cancel does nothing
// before the instance is known; Token NULL cancels every token.
EFI_STATUS PingIpTransmit(PING_RUN *Run, PING_TOKEN *Token);
EFI_STATUS PingIpReceive(PING_RUN *Run);
VOID PingIpCancel(PING_RUN *Run, PING_TOKEN *Token);
EFI_STATUS PingIpPoll(PING_RUN *Run);

VOID EFIAPI PingOnSendTimer(EFI_EVENT Event, VOID *Context);
VOID EFIAPI PingOnReply(EFI_EVENT Event, VOID *Context);
VOID EFIAPI PingOnTick(EFI_EVENT Event, VOID *Context);
