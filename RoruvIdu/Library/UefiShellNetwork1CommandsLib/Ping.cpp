// The ping command: ICMP echo requests to one host over an IP child of the
// first interface that can reach it, a line per reply or time-out, and a
// summary.
#include "Ping.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Network1Internal.h"

namespace {

// Checks the ping command's words, picks an interface, opens a configured IP child on it and sends
// echoes until the run ends. One PING_RUN record carries everything from step to step, and the
// event routines receive it or its tick counter as their context. The steps depend on their order:
// the interface choice supplies the service handle and, for IPv6, possibly the source address that
// opening the child needs. Whatever step fails, the same clean-up takes down what was built and
// frees the record.
const SHELL_OPTION_SPEC kPingOptions[] = {
    {u"-l", OptionValue}, {u"-n", OptionValue},   {u"-s", OptionValue},
    {u"-_s", OptionValue}, {u"-_ip6", OptionFlag}, {NULL, OptionKindEnd},
};

constexpr UINTN kDefaultCount = 10;
constexpr UINTN kMaxCount = 10000;
// Also the lower bound for -l, so a smaller size is rejected rather than raised.
constexpr UINTN kDefaultSize = 16;
constexpr UINTN kMaxSize = 32768;
constexpr UINT64 kOneMs = 10 * 1000;            // in 100 ns units
constexpr UINT64 kOneSecond = 10 * 1000 * 1000;  // in 100 ns units
constexpr UINTN kCalibrationTicks = 10;

const CHAR16 kPing[] = u"ping";

// Message 4 with the rejected value, or with the flag when its value is
// missing.
VOID PrintInvalid(const CHAR16 *Word, const CHAR16 *Flag = NULL) {
  ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellNetwork1HiiHandle, kPing, Word != NULL ? Word : Flag);
}

BOOLEAN ParseAddress(UINT32 IpChoice, const CHAR16 *Text, EFI_IPv6_ADDRESS *Address) {
  if (Text == NULL) {
    return FALSE;
  }
  if (IpChoice == kPingIp6) {
    return !RETURN_ERROR(StrParseIpv6(Text, Address));
  }
  // An IPv4 address fills only the first 4 of the 16 bytes, so IPv4 code must compare and copy
  // with the size of EFI_IPv4_ADDRESS.
  return !RETURN_ERROR(StrParseIpv4(Text, (EFI_IPv4_ADDRESS *)Address));
}

BOOLEAN Ip4IsLinkLocal(const UINT8 *Address) {
  return Address[0] == 169 && Address[1] == 254 && Address[2] >= 1 && Address[2] <= 254;
}

BOOLEAN TargetIsLinkLocal(const PING_RUN *Run) {
  if (Run->IpChoice == kPingIp6) {
    return Ip6AddrIsLinkLocal(&Run->TargetAddress);
  }
  return Ip4IsLinkLocal(Run->TargetAddress.Addr);
}

const EFI_GUID *BindingGuidOf(const PING_RUN *Run) {
  return Run->IpChoice == kPingIp6 ? &gEfiIp6ServiceBindingProtocolGuid : &gEfiIp4ServiceBindingProtocolGuid;
}

const EFI_GUID *ProtocolGuidOf(const PING_RUN *Run) {
  return Run->IpChoice == kPingIp6 ? &gEfiIp6ProtocolGuid : &gEfiIp4ProtocolGuid;
}

// What the choice of an interface came to.
enum class Choice { Taken, Skipped, Failed };

// Reads the interface information block of Config (IPv4 or IPv6) into
// *Block. Skipped for an interface not started; Failed after message 10.
Choice ReadInterfaceInfo(UINT32 IpChoice, VOID *Config, PoolPtr<UINT8> *Block, UINTN *Size) {
  auto GetData = [&](UINTN *DataSize, VOID *Data) {
    if (IpChoice == kPingIp6) {
      auto *Ip6Config = (EFI_IP6_CONFIG_PROTOCOL *)Config;
      return Ip6Config->GetData(Ip6Config, Ip6ConfigDataTypeInterfaceInfo, DataSize, Data);
    }
    auto *Ip4Config = (EFI_IP4_CONFIG2_PROTOCOL *)Config;
    return Ip4Config->GetData(Ip4Config, Ip4Config2DataTypeInterfaceInfo, DataSize, Data);
  };
  *Size = 0;
  // The first call offers no buffer and is expected to fail with EFI_BUFFER_TOO_SMALL, leaving the
  // needed size in *Size. Another result, success included, counts as a failure, except for the
  // interface that is not started.
  EFI_STATUS Status = GetData(Size, NULL);
  if (Status == EFI_NOT_STARTED) {
    return Choice::Skipped;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PING_GETDATA, gShellNetwork1HiiHandle, Status);
    return Choice::Failed;
  }
  // The block is read as the record it claims to be, so it must hold one.
  UINTN Least = IpChoice == kPingIp6 ? sizeof(EFI_IP6_CONFIG_INTERFACE_INFO) : sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO);
  if (*Size < Least) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PING_GETDATA, gShellNetwork1HiiHandle, EFI_BAD_BUFFER_SIZE);
    return Choice::Failed;
  }
  Block->Reset((UINT8 *)PoolAllocZero(*Size));
  if (Block->Get() == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PING_GETDATA, gShellNetwork1HiiHandle, EFI_OUT_OF_RESOURCES);
    return Choice::Failed;
  }
  // The second call gets its own copy of the size, so *Size keeps the number of bytes allocated.
  UINTN Read = *Size;
  Status = GetData(&Read, Block->Get());
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PING_GETDATA, gShellNetwork1HiiHandle, Status);
    return Choice::Failed;
  }
  return Choice::Taken;
}

// Whether the interface's addresses fit the run: the source given, or
// (without one) a usable address of its own, which IPv6 takes as source.
BOOLEAN InterfaceFits(PING_RUN *Run, BOOLEAN HaveSource, const UINT8 *Block) {
  if (Run->IpChoice == kPingIp6) {
    auto *Info = (const EFI_IP6_CONFIG_INTERFACE_INFO *)Block;
    // A count without a table would send the loop through a null pointer.
    if (Info->AddressInfoCount != 0 && Info->AddressInfo == NULL) {
      return FALSE;
    }
    for (UINT32 Index = 0; Index < Info->AddressInfoCount; Index++) {
      const EFI_IPv6_ADDRESS *Address = &Info->AddressInfo[Index].Address;
      if (HaveSource) {
        if (MemCompare(Address, &Run->SourceAddress, sizeof(*Address)) == 0) {
          return TRUE;
        }
      } else if (!Ip6AddrIsUnspecified(Address) && !Ip6AddrIsLinkLocal(Address)) {
        // This test has a side effect: the first address that is neither unspecified nor
        // link-local becomes the run's source, which OpenChild later configures as the station
        // address.
        MemCopy(&Run->SourceAddress, Address, sizeof(*Address));
        return TRUE;
      }
    }
    return FALSE;
  }
  auto *Info = (const EFI_IP4_CONFIG2_INTERFACE_INFO *)Block;
  const UINT8 *Station = Info->StationAddress.Addr;
  if (HaveSource) {
    return MemCompare(Station, &Run->SourceAddress, sizeof(EFI_IPv4_ADDRESS)) == 0;
  }
  // For IPv4 the run's source address stays zero here, since the child is configured to use the
  // interface's default address.
  return !MemIsAllZero(Station, sizeof(EFI_IPv4_ADDRESS)) && !Ip4IsLinkLocal(Station);
}

// Steps through the IP service handles for the first that fits.
// EFI_SUCCESS with Run->ServiceHandle set, EFI_NOT_FOUND when none fits, or
// another error (after its message, if it has one).
EFI_STATUS ChooseInterface(PING_RUN *Run, BOOLEAN HaveSource) {
  const EFI_GUID *Binding = BindingGuidOf(Run);
  const EFI_GUID *ConfigGuid = Run->IpChoice == kPingIp6 ? &gEfiIp6ConfigProtocolGuid : &gEfiIp4Config2ProtocolGuid;
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)Binding, NULL, &Count, Handles.Out());
  if (EFI_ERROR(Status) || Count == 0) {
    return EFI_DEVICE_ERROR;
  }
  // A link-local address can exist on several links at once, so the target alone does not say
  // which interface to use; a source address must settle it.
  if (TargetIsLinkLocal(Run) && !HaveSource) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PING_INVALID_SOURCE, gShellNetwork1HiiHandle);
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_HANDLE Handle = Handles.Get()[Index];
    // With a source given, the address alone decides, and the medium is not asked about.
    if (!HaveSource) {
      // Only the state it leaves counts: an interface that cannot say is
      // taken to have its medium.
      EFI_STATUS MediaState = EFI_SUCCESS;
      NetQueryMediaState(Handle, 0, &MediaState);
      if (MediaState != EFI_SUCCESS) {
        continue;
      }
    }
    VOID *Service = NULL;
    VOID *Config = NULL;
    // A handle lacking either protocol ends the whole search, as does a failed read below; only an
    // interface without a medium, one not started or one that does not fit lets the loop go on.
    if (EFI_ERROR(gBS->HandleProtocol(Handle, (EFI_GUID *)Binding, &Service)) ||
        EFI_ERROR(gBS->HandleProtocol(Handle, (EFI_GUID *)ConfigGuid, &Config))) {
      return EFI_DEVICE_ERROR;
    }
    PoolPtr<UINT8> Block;
    UINTN Size = 0;
    Choice Read = ReadInterfaceInfo(Run->IpChoice, Config, &Block, &Size);
    if (Read == Choice::Failed) {
      return EFI_DEVICE_ERROR;
    }
    if (Read == Choice::Taken && InterfaceFits(Run, HaveSource, Block.Get())) {
      Run->ServiceHandle = Handle;
      return EFI_SUCCESS;
    }
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_PING_NOSOURCE, gShellNetwork1HiiHandle, kPing);
  return EFI_NOT_FOUND;
}

// Configures the instance (IPv4 or IPv6) and takes the members the run
// drives; a refusal is reported.
template <typename Protocol, typename ConfigData, typename Calls>
EFI_STATUS ConfigureInstance(Protocol *Ip, ConfigData *Config, Calls *Taken) {
  EFI_STATUS Status = Ip->Configure(Ip, Config);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PING_CONFIG, gShellNetwork1HiiHandle, Status);
    return Status;
  }
  // The members are copied only after Configure succeeds, so a refused instance leaves the run's
  // call table as it was.
  Taken->Transmit = Ip->Transmit;
  Taken->Receive = Ip->Receive;
  Taken->Cancel = Ip->Cancel;
  Taken->Poll = Ip->Poll;
  return EFI_SUCCESS;
}

// Makes the child on the chosen interface, opens its protocol and
// configures it for ICMP.
EFI_STATUS OpenChild(PING_RUN *Run) {
  const EFI_GUID *Binding = BindingGuidOf(Run);
  const EFI_GUID *Protocol = ProtocolGuidOf(Run);
  EFI_SERVICE_BINDING_PROTOCOL *Service = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(Run->ServiceHandle, (EFI_GUID *)Binding, (VOID **)&Service);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // ChildHandle is still NULL from the zeroed record, which asks the service binding to create a
  // new handle instead of adding to an existing one.
  Status = Service->CreateChild(Service, &Run->ChildHandle);
  if (EFI_ERROR(Status)) {
    // PingCleanUp takes a non-NULL ChildHandle as a child it must destroy, so a failed creation
    // must leave NULL.
    Run->ChildHandle = NULL;
    return Status;
  }
  Status = gBS->OpenProtocol(Run->ChildHandle, (EFI_GUID *)Protocol, &Run->IpInstance, gImageHandle,
                             Run->ChildHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    Run->IpInstance = NULL;
    return Status;
  }
  if (Run->IpChoice == kPingIp6) {
    auto *Ip6 = (EFI_IP6_PROTOCOL *)Run->IpInstance;
    EFI_IP6_CONFIG_DATA Config = {};
    // 58 is the IP protocol number of ICMPv6; the IPv4 branch below uses 1, for ICMP.
    Config.DefaultProtocol = 58;
    Config.AcceptIcmpErrors = TRUE;
    MemCopy(&Config.DestinationAddress, &Run->TargetAddress, sizeof(EFI_IPv6_ADDRESS));
    MemCopy(&Config.StationAddress, &Run->SourceAddress, sizeof(EFI_IPv6_ADDRESS));
    Config.HopLimit = 128;
    return ConfigureInstance(Ip6, &Config, &Run->ProtocolPointers.Ip6);
  }
  auto *Ip4 = (EFI_IP4_PROTOCOL *)Run->IpInstance;
  EFI_IP4_CONFIG_DATA Config = {};
  Config.DefaultProtocol = 1;
  Config.AcceptIcmpErrors = TRUE;
  // The station address and subnet mask stay zero because the interface's own are used. A source
  // given for IPv4 therefore only selects the interface and is not copied into this configuration.
  Config.UseDefaultAddress = TRUE;
  Config.TimeToLive = 128;
  return ConfigureInstance(Ip4, &Config, &Run->ProtocolPointers.Ip4);
}

// The length of one tick of a periodic 1 ms timer, in stalled
// milliseconds; 0 when the timer cannot be had.
UINT32 CalibrateTick(VOID) {
  volatile UINT32 Ticks = 0;
  EFI_EVENT Timer = NULL;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, PingOnTick, (VOID *)&Ticks, &Timer))) {
    return 0;
  }
  // Holding TPL_CALLBACK keeps routines of that level from stretching the stalls, while the tick
  // routine at TPL_NOTIFY can still interrupt and count.
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  UINT32 Stalls = 0;
  if (!EFI_ERROR(gBS->SetTimer(Timer, TimerPeriodic, kOneMs))) {
    // Counts how many 1 ms stalls fit into 10 ticks. If the platform really delivers a tick every
    // 10 ms, about 100 stalls pass, and PingTickPeriod receives roughly 100 and 10.
    while (Ticks < kCalibrationTicks) {
      gBS->Stall(1000);
      Stalls++;
    }
  }
  gBS->RestoreTPL(Old);
  gBS->SetTimer(Timer, TimerCancel, 0);
  gBS->CloseEvent(Timer);
  // If the timer could not be started, both numbers are still 0.
  return PingTickPeriod(Stalls, Ticks);
}

// Undoes whatever of the run exists, in the reverse order of its making,
// and frees the record.
VOID PingCleanUp(PING_RUN *Run) {
  // The reply and timer routines leave the run alone from here on, even
  // when the stack delivers a packet while the list is being emptied.
  if (Run->RunStatus == EFI_NOT_READY) {
    Run->RunStatus = EFI_ABORTED;
  }
  while (!IsListEmpty(&Run->PendingList)) {
    PING_PENDING_ECHO *Echo = BASE_CR(GetFirstNode(&Run->PendingList), PING_PENDING_ECHO, Link);
    // The token is cancelled while its echo still exists; freeing the echo first would leave the
    // IP driver holding a token in released memory.
    PingIpCancel(Run, Echo->Token);
    UnlinkListEntry(&Echo->Link);
    PingFreePendingEcho(Echo, Run->IpChoice);
  }
  if (Run->TickTimer != NULL) {
    gBS->SetTimer(Run->TickTimer, TimerCancel, 0);
    gBS->CloseEvent(Run->TickTimer);
  }
  if (Run->SendTimer != NULL) {
    gBS->CloseEvent(Run->SendTimer);
  }
  // The Ip4 view of the token is used for IPv6 runs too, both here and where the event is created.
  // A non-NULL event also means the child was configured, so the Cancel member is available.
  if (Run->ReceiveToken.Ip4.Event != NULL) {
    PingIpCancel(Run, &Run->ReceiveToken);
    gBS->CloseEvent(Run->ReceiveToken.Ip4.Event);
  }
  if (Run->ChildHandle != NULL) {
    const EFI_GUID *Binding = BindingGuidOf(Run);
    const EFI_GUID *Protocol = ProtocolGuidOf(Run);
    if (Run->IpInstance != NULL) {
      // The protocol is closed before its child is destroyed, the reverse of the order in
      // OpenChild.
      gBS->CloseProtocol(Run->ChildHandle, (EFI_GUID *)Protocol, gImageHandle, Run->ChildHandle);
    }
    EFI_SERVICE_BINDING_PROTOCOL *Service = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Run->ServiceHandle, (EFI_GUID *)Binding, (VOID **)&Service))) {
      Service->DestroyChild(Service, Run->ChildHandle);
    }
  }
  // The record goes last because the events carry it, or its tick counter, as their context.
  PoolFree(Run);
}

// Sends echoes until the run ends, then prints the summary. The status
// says how it went: at least one reply, none, a break or a receive that
// could not be armed again.
SHELL_STATUS PingRunEchoes(PING_RUN *Run, const CHAR16 *SourceText) {
  ShellPrintHiiAt(-1, -1, NULL, STR_PING_START, gShellNetwork1HiiHandle, Run->TargetText, (UINTN)Run->EchoSize);

  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PingOnReply, Run, &Run->ReceiveToken.Ip4.Event);
  if (!EFI_ERROR(Status)) {
    Run->ReceiveToken.Ip4.Status = EFI_NOT_READY;
    // The receive is armed before the first echo leaves, so that a quick reply finds a token
    // waiting.
    Status = PingIpReceive(Run);
  } else {
    Run->ReceiveToken.Ip4.Event = NULL;
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PING_RECEIVE, gShellNetwork1HiiHandle, Status);
    // Returns from here on leave their events in place, since the caller runs PingCleanUp whatever
    // the result.
    return SHELL_ACCESS_DENIED;
  }
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PingOnSendTimer, Run,
                                 &Run->SendTimer))) {
    Run->SendTimer = NULL;
    return SHELL_ACCESS_DENIED;
  }
  Run->TickPeriodMs = CalibrateTick();
  if (Run->TickPeriodMs == 0) {
    return SHELL_ACCESS_DENIED;
  }
  Run->TickCount = 0;
  // The counter runs at TPL_NOTIFY, above the send and reply routines, so time keeps advancing
  // while one of them is working.
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, PingOnTick, (VOID *)&Run->TickCount,
                                 &Run->TickTimer))) {
    Run->TickTimer = NULL;
    return SHELL_ACCESS_DENIED;
  }
  if (EFI_ERROR(gBS->SetTimer(Run->TickTimer, TimerPeriodic, kOneMs))) {
    return SHELL_ACCESS_DENIED;
  }

  // At the routines' own level, so that a packet the stack delivers from
  // its timer cannot meet the list half linked.
  Run->AttemptCount = 1;
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  Status = PingSendEcho(Run);
  gBS->RestoreTPL(Old);
  if (Status == EFI_NOT_FOUND) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PING_NOSOURCE_INDO, gShellNetwork1HiiHandle, Run->TargetText);
    return SHELL_ACCESS_DENIED;
  }
  if (Status == EFI_NO_MAPPING) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PING_NOROUTE_FOUND, gShellNetwork1HiiHandle, Run->TargetText, SourceText);
    return SHELL_ACCESS_DENIED;
  }
  // EFI_NOT_READY does not stop the run: the send timer is still started and the loop below
  // entered.
  if (EFI_ERROR(Status) && Status != EFI_NOT_READY) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PING_NETWORK_ERROR, gShellNetwork1HiiHandle, kPing, Status);
    return SHELL_ACCESS_DENIED;
  }
  if (EFI_ERROR(gBS->SetTimer(Run->SendTimer, TimerPeriodic, kOneSecond))) {
    return SHELL_ACCESS_DENIED;
  }

  BOOLEAN Broken = FALSE;
  // The wait ends when an event routine changes RunStatus or the user breaks; polling gives the IP
  // driver its chance to move packets meanwhile.
  while (Run->RunStatus == EFI_NOT_READY) {
    PingIpPoll(Run);
    if (ShellBreakRequested()) {
      Run->RunStatus = EFI_ABORTED;
      Broken = TRUE;
      break;
    }
  }
  // Stops further sends before the counters are read for the summary.
  gBS->SetTimer(Run->SendTimer, TimerCancel, 0);

  // AnsweredCount includes the echoes that timed out: 10 answered with 3 timed out means 7
  // replies.
  UINTN Received = (UINTN)Run->AnsweredCount - Run->TimedOutCount;
  if (Run->SentCount != 0) {
    // The division rounds the received share down, so loss is rounded up: 2 replies to 3 echoes
    // give 100 - 66 = 34. The enclosing test keeps SentCount from being a zero divisor.
    UINTN Loss = 100 - Received * 100 / Run->SentCount;
    ShellPrintHiiAt(-1, -1, NULL, STR_PING_STAT, gShellNetwork1HiiHandle, (UINTN)Run->SentCount, Received, Loss,
                    (UINTN)Run->RttTotal);
  }
  // Without a reply the average would divide by zero and RttMin would still hold its starting
  // MAX_UINT64.
  if (Received > 0) {
    UINT64 Average = Run->RttTotal / Received;
    UINT64 Period = Run->TickPeriodMs;
    // Times are only as fine as one tick, so each figure is printed as a range one period wide. A
    // total of 100 over 7 replies averages 14, shown as 14 and 24 when the period is 10.
    ShellPrintHiiAt(-1, -1, NULL, STR_PING_RTT, gShellNetwork1HiiHandle, (UINTN)Run->RttMin,
                    (UINTN)(Run->RttMin + Period), (UINTN)Run->RttMax, (UINTN)(Run->RttMax + Period), (UINTN)Average,
                    (UINTN)(Average + Period));
  }
  // A break outranks a failed receive, and both outrank the replies counted so far.
  if (Broken) {
    return SHELL_ABORTED;
  }
  if (Run->ReceiveFailed) {
    return SHELL_DEVICE_ERROR;
  }
  return Received > 0 ? SHELL_SUCCESS : SHELL_TIMEOUT;
}

}  // namespace

SHELL_STATUS EFIAPI PingCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Network1Parse(kPing, kPingOptions, &Status);
  if (Package == NULL) {
    return Status;
  }
  // Frees the parsed words on each return below. The destructor runs after PingCleanUp, so the
  // target and source texts, which belong to the package, outlast the run that uses them.
  struct PackageCloser {
    SHELL_ARG_PACKAGE *Package;
    ~PackageCloser() { ShellArgsFree(Package); }
  } Closer{Package};

  // The IP version is settled first because it decides how both the source and target texts are
  // parsed.
  UINT32 IpChoice = ShellArgsHasFlag(Package, u"-_ip6") ? kPingIp6 : kPingIp4;
  UINTN Count = kDefaultCount;
  if (ShellArgsHasFlag(Package, u"-n")) {
    const CHAR16 *Text = ShellArgsFlagValue(Package, u"-n");
    Count = ShellStrToValue(Text);
    // The limits here and for -l also ensure that the later casts to UINT32 lose nothing.
    if (Count < 1 || Count > kMaxCount) {
      PrintInvalid(Text, u"-n");
      return SHELL_INVALID_PARAMETER;
    }
  }
  UINTN Size = kDefaultSize;
  if (ShellArgsHasFlag(Package, u"-l")) {
    const CHAR16 *Text = ShellArgsFlagValue(Package, u"-l");
    Size = ShellStrToValue(Text);
    if (Size < kDefaultSize || Size > kMaxSize) {
      PrintInvalid(Text, u"-l");
      return SHELL_INVALID_PARAMETER;
    }
  }
  EFI_IPv6_ADDRESS Source = {};
  const CHAR16 *SourceText = NULL;
  BOOLEAN HaveSource = FALSE;
  // When both source flags are given, -s wins and the value of -_s is not looked at.
  const CHAR16 *SourceFlag = ShellArgsHasFlag(Package, u"-s") ? u"-s" : ShellArgsHasFlag(Package, u"-_s") ? u"-_s"
                                                                                                          : NULL;
  if (SourceFlag != NULL) {
    SourceText = ShellArgsFlagValue(Package, SourceFlag);
    if (!ParseAddress(IpChoice, SourceText, &Source)) {
      PrintInvalid(SourceText, SourceFlag);
      return SHELL_INVALID_PARAMETER;
    }
    HaveSource = TRUE;
  }
  UINTN Positional = ShellArgsPositionalCount(Package);
  // Position 0 holds the command's own name, so a single host makes the count 2 and is read from
  // position 1.
  if (Positional <= 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellNetwork1HiiHandle, kPing);
    return SHELL_INVALID_PARAMETER;
  }
  if (Positional > 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellNetwork1HiiHandle, kPing);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *TargetText = ShellArgsPositional(Package, 1);
  EFI_IPv6_ADDRESS Target = {};
  if (!ParseAddress(IpChoice, TargetText, &Target)) {
    PrintInvalid(TargetText);
    return SHELL_INVALID_PARAMETER;
  }

  // Zeroed memory matters: PingCleanUp reads a NULL handle, event or instance as one that was
  // never made.
  auto *Run = (PING_RUN *)PoolAllocZero(sizeof(PING_RUN));
  if (Run == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  Run->Signature = kPingSignature;
  Run->IpChoice = IpChoice;
  Run->RequestCount = (UINT32)Count;
  Run->EchoSize = (UINT32)Size;
  Run->SourceAddress = Source;
  Run->TargetAddress = Target;
  Run->TargetText = TargetText;
  // Starts at the largest value so that the first measured time can replace it.
  Run->RttMin = MAX_UINT64;
  Run->RunStatus = EFI_NOT_READY;
  // The list must be valid before the first failure, since PingCleanUp walks it even if no echo
  // was sent.
  InitEmptyList(&Run->PendingList);

  SHELL_STATUS Result = SHELL_ACCESS_DENIED;
  // The short circuit keeps OpenChild from running without a service handle. If either step fails,
  // Result stays SHELL_ACCESS_DENIED and no echo is sent.
  if (!EFI_ERROR(ChooseInterface(Run, HaveSource)) && !EFI_ERROR(OpenChild(Run))) {
    Result = PingRunEchoes(Run, SourceText);
  }
  PingCleanUp(Run);
  return Result;
}
