// ifconfig [-b] -l [Name] | -r [Name] | -s Name dhcp | static Ip Mask Gateway | dns Ip ...
//
// Lists, renews and sets the IPv4 configuration of the interfaces through
// the configuration protocol the IPv4 driver puts on each controller.
//
// The words of a set request are all checked before the first of them is
// carried out: an unknown, repeated or conflicting word, a missing operand
// or a bad address refuses the whole request with SHELL_INVALID_PARAMETER
// and changes nothing. Only a refusal by the driver can leave the words
// before it in force.
#include "Network1Internal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>

namespace {

const CHAR16 kCommand[] = u"ifconfig";

// "-s" takes a list, which arrives as one text with blanks between the words and is cut up by
// IfconfigWordsSplit. "-c" is listed so that it parses and the handler can refuse it with a
// message of its own.
const SHELL_OPTION_SPEC kIfconfigOptions[] = {{u"-b", OptionFlag},  {u"-l", OptionValue},     {u"-r", OptionValue},
                                              {u"-c", OptionValue}, {u"-s", OptionValueList}, {NULL, OptionKindEnd}};

enum : UINT32 { IfconfigOpList = 1, IfconfigOpSet = 2, IfconfigOpClear = 3 };

// One word of a set request; the chain owns its texts, cut from one copy.
typedef struct _IFCONFIG_WORD {
  struct _IFCONFIG_WORD *Next;
  CHAR16 *Text;
} IFCONFIG_WORD;

// One interface as IfconfigGather found it. The entry owns Info and is freed with it by
// IfconfigInterfacesFree, while Config belongs to the driver and is only borrowed.
typedef struct {
  EFI_HANDLE NicHandle;
  LIST_LINK Link;
  EFI_IP4_CONFIG2_PROTOCOL *Config;
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info;
  UINT32 Policy;
  UINT32 DnsCount;
  EFI_IPv4_ADDRESS DnsServers[1];  // DnsCount of them, in the same allocation
} IFCONFIG_INTERFACE;

// A word conflicts when its ConflictMask shares a bit with the mask of a word accepted earlier.
// Bit serves only to recognise the same word coming twice.
typedef struct {
  const CHAR16 *Name;
  UINT32 Bit;
  UINT32 ConflictMask;
} IFCONFIG_ARG_RULE;

// One run's request: what was asked for and the interfaces it concerns.
typedef struct {
  // Has to be initialised before the first exit that frees it, since an all-zero link is not an
  // empty list.
  LIST_LINK InterfaceList;
  UINT32 Operation;
  const CHAR16 *InterfaceName;  // NULL when none was given
  IFCONFIG_WORD *Words;         // the "-s" words after the name
} IFCONFIG_REQUEST;

const IFCONFIG_ARG_RULE kIfconfigRules[] = {{u"static", 1, 1}, {u"dhcp", 2, 1}, {u"dns", 8, 4}, {NULL, 0, 0}};

enum : UINTN { ArgOk = 0, ArgDuplicate = 1, ArgConflict = 2, ArgUnknown = 3 };

// Carried from word to word through one request, and must start at zero for each request.
struct IFCONFIG_SEEN {
  UINT32 SeenBits;
  UINT32 SeenMasks;
};

// Looks the word up in Rules and records it in Seen only when it is accepted, so a refused word
// leaves no trace there.
UINTN IfconfigArgCheck(const IFCONFIG_ARG_RULE *Rules, IFCONFIG_SEEN &Seen, const CHAR16 *Word) {
  for (const IFCONFIG_ARG_RULE *Rule = Rules; Rule->Name != NULL; Rule++) {
    if (StrCompare(Rule->Name, Word) != 0) {
      continue;
    }
    // Tested before the conflict, because a repeated word also meets its own mask. A second
    // "static" would otherwise be reported as conflicting with itself.
    if ((Seen.SeenBits & Rule->Bit) != 0) {
      return ArgDuplicate;
    }
    if ((Seen.SeenMasks & Rule->ConflictMask) != 0) {
      return ArgConflict;
    }
    Seen.SeenBits |= Rule->Bit;
    Seen.SeenMasks |= Rule->ConflictMask;
    return ArgOk;
  }
  return ArgUnknown;
}

// Runs at TPL_NOTIFY, in the middle of the wait in IfconfigSetStatic, so it just raises the flag
// which that loop polls.
VOID EFIAPI IfconfigOnAddressSet(EFI_EVENT, VOID *Context) { *static_cast<BOOLEAN *>(Context) = TRUE; }

VOID Say(EFI_STRING_ID Id) { ShellPrintHiiAt(-1, -1, NULL, Id, gShellNetwork1HiiHandle); }
// The string behind Id is the format, so the number, order and types of Values must match its
// specifiers.
template <typename... Args>
VOID Say(EFI_STRING_ID Id, Args... Values) {
  ShellPrintHiiAt(-1, -1, NULL, Id, gShellNetwork1HiiHandle, Values...);
}

// The octets are widened to UINTN because they travel as variable arguments, and the string has to
// read four values of that width.
VOID SayAddress(EFI_STRING_ID Id, const EFI_IPv4_ADDRESS &A) {
  Say(Id, (UINTN)A.Addr[0], (UINTN)A.Addr[1], (UINTN)A.Addr[2], (UINTN)A.Addr[3]);
}

// --- Words -------------------------------------------------------------------

VOID IfconfigWordsFree(IFCONFIG_WORD *Words) {
  // Takes the head of a chain and nothing else: a later word's Text points into the middle of the
  // copy and is no pool address. NULL is accepted.
  if (Words != NULL) {
    PoolFree(Words->Text);  // the first word's text is the start of the copy
  }
  while (Words != NULL) {
    IFCONFIG_WORD *Next = Words->Next;
    PoolFree(Words);
    Words = Next;
  }
}

// The value cut at every blank into a chain in order; NULL when memory ran
// out. Two blanks in a row make an empty word.
IFCONFIG_WORD *IfconfigWordsSplit(const CHAR16 *Value) {
  // The size counts the terminator, because the loop below relies on meeting it to end the last
  // word.
  UINTN Size = (StrLen(Value) + 1) * sizeof(CHAR16);
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAlloc(Size));
  if (Copy == NULL) {
    return NULL;
  }
  MemCopy(Copy, Value, Size);
  IFCONFIG_WORD *Head = NULL;
  // Tail points at the link to fill next, first Head and then the Next of the newest word, which
  // keeps the words in order without a special first case.
  IFCONFIG_WORD **Tail = &Head;
  CHAR16 *Start = Copy;
  for (CHAR16 *At = Copy;; At++) {
    if (*At != u' ' && *At != 0) {
      continue;
    }
    // Has to be read before the character is overwritten, since afterwards a blank and the real
    // end look alike.
    BOOLEAN Last = *At == 0;
    *At = 0;
    IFCONFIG_WORD *Word = static_cast<IFCONFIG_WORD *>(PoolAllocZero(sizeof(IFCONFIG_WORD)));
    if (Word == NULL) {
      // Until the first word exists no chain owns the copy, so it is freed here. Later the first
      // word's Text frees it through IfconfigWordsFree.
      if (Head == NULL) {
        PoolFree(Copy);
      }
      IfconfigWordsFree(Head);
      return NULL;
    }
    Word->Text = Start;
    *Tail = Word;
    Tail = &Word->Next;
    if (Last) {
      break;
    }
    Start = At + 1;
  }
  return Head;
}

// --- Interfaces --------------------------------------------------------------

VOID IfconfigInterfacesFree(LIST_LINK *List) {
  while (!IsListEmpty(List)) {
    IFCONFIG_INTERFACE *If = BASE_CR(List->ForwardLink, IFCONFIG_INTERFACE, Link);
    // Unlinked before it is freed, so that the loop's next look at the list does not touch
    // released memory.
    UnlinkListEntry(&If->Link);
    if (If->Info != NULL) {
      PoolFree(If->Info);
    }
    PoolFree(If);
  }
}

// Every interface (or the one named Name) with its information, DNS
// servers and policy. Any failure is SHELL_NOT_FOUND.
SHELL_STATUS IfconfigGather(const CHAR16 *Name, LIST_LINK *List) {
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiIp4ServiceBindingProtocolGuid), NULL,
                                        &Count, &Handles))) {
    return SHELL_NOT_FOUND;
  }
  // Frees the handle array on every way out. The entries keep the handle values, not the array.
  PoolPtr<EFI_HANDLE> Owned(Handles);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_IP4_CONFIG2_PROTOCOL *Config = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], const_cast<EFI_GUID *>(&gEfiIp4Config2ProtocolGuid),
                                      (VOID **)&Config))) {
      return SHELL_NOT_FOUND;
    }
    UINTN Size = 0;
    // A first call without a buffer must fail with the needed size. A size below the fixed
    // structure is refused, since the fields read later would lie outside the allocation.
    if (Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, NULL) != EFI_BUFFER_TOO_SMALL ||
        Size < sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)) {
      return SHELL_NOT_FOUND;
    }
    PoolPtr<EFI_IP4_CONFIG2_INTERFACE_INFO> Info(static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(PoolAlloc(Size)));
    if (Info.Get() == NULL || EFI_ERROR(Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, Info.Get()))) {
      return SHELL_NOT_FOUND;
    }
    // The name is the driver's; it is read as at most its 32 characters.
    Info->Name[EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE - 1] = 0;
    // Other interfaces are passed over, and Info is freed at the end of this round. When no name
    // matches, the result is SHELL_SUCCESS with an empty list, and the function that uses the list
    // reports the unknown interface.
    if (Name != NULL && StrCompare(Info->Name, Name) != 0) {
      continue;
    }
    UINTN DnsSize = 0;
    EFI_STATUS Status = Config->GetData(Config, Ip4Config2DataTypeDnsServer, &DnsSize, NULL);
    // No servers configured is a normal state and counts as zero bytes. Any other answer than the
    // needed size ends the gathering.
    if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_NOT_FOUND) {
      return SHELL_NOT_FOUND;
    }
    if (Status == EFI_NOT_FOUND) {
      DnsSize = 0;
    }
    // DnsSize comes on top of the structure, which already holds one server, so DnsServers has
    // room for all of them. With no servers the built-in element stays zero.
    IFCONFIG_INTERFACE *If = static_cast<IFCONFIG_INTERFACE *>(PoolAllocZero(sizeof(IFCONFIG_INTERFACE) + DnsSize));
    if (If == NULL) {
      return SHELL_NOT_FOUND;
    }
    If->NicHandle = Handles[Index];
    If->Config = Config;
    If->Info = Info.Release();
    // Linked before the last two reads, so that when one of them fails the entry is already on the
    // list and the caller's IfconfigInterfacesFree releases it.
    LinkAtListBack(List, &If->Link);
    If->DnsCount = (UINT32)(DnsSize / sizeof(EFI_IPv4_ADDRESS));
    if (DnsSize != 0 && EFI_ERROR(Config->GetData(Config, Ip4Config2DataTypeDnsServer, &DnsSize, If->DnsServers))) {
      return SHELL_NOT_FOUND;
    }
    UINTN PolicySize = sizeof(If->Policy);
    if (EFI_ERROR(Config->GetData(Config, Ip4Config2DataTypePolicy, &PolicySize, &If->Policy))) {
      return SHELL_NOT_FOUND;
    }
    // With a name given, the first match is enough and the remaining handles are not queried.
    if (Name != NULL) {
      break;
    }
  }
  return SHELL_SUCCESS;
}

// --- List --------------------------------------------------------------------

VOID IfconfigShow(LIST_LINK *List) {
  if (IsListEmpty(List)) {
    Say(STR_IFCONFIG_INVALID_INTERFACE);
    return;
  }
  // A break is looked at between interfaces, so one that has been started is printed to its end.
  for (LIST_LINK *Entry = List->ForwardLink; Entry != List && !ShellBreakRequested(); Entry = Entry->ForwardLink) {
    IFCONFIG_INTERFACE *If = BASE_CR(Entry, IFCONFIG_INTERFACE, Link);
    EFI_IP4_CONFIG2_INTERFACE_INFO *Info = If->Info;
    Say(STR_IFCONFIG_INFO_BREAK);
    Say(STR_IFCONFIG_INFO_IF_NAME, Info->Name);
    EFI_STATUS Media = EFI_SUCCESS;
    const CHAR16 *MediaText = u"Media state unknown";
    // Two results are involved: the return value says whether the query worked, and Media holds
    // the link state. When the query fails the text stays "unknown" rather than claiming a
    // disconnection.
    if (!EFI_ERROR(NetQueryMediaState(If->NicHandle, 0, &Media))) {
      MediaText = Media == EFI_SUCCESS ? u"Media present" : u"Media disconnected";
    }
    Say(STR_IFCONFIG_INFO_MEDIA_STATE, MediaText);
    Say(If->Policy == Ip4Config2PolicyDhcp ? STR_IFCONFIG_INFO_POLICY_DHCP : STR_IFCONFIG_INFO_POLICY_MAN);
    Say(STR_IFCONFIG_INFO_MAC_ADDR_HEAD);
    // The driver's length is capped at the size of the address field, which keeps the loop inside
    // the array.
    UINT32 HwSize = Info->HwAddressSize < sizeof(Info->HwAddress) ? Info->HwAddressSize : sizeof(Info->HwAddress);
    for (UINT32 Index = 0; Index < HwSize; Index++) {
      Say(STR_IFCONFIG_INFO_MAC_ADDR_BODY, (UINTN)Info->HwAddress.Addr[Index]);
      if (Index + 1 < HwSize) {
        Say(STR_IFCONFIG_INFO_COLON);
      }
    }
    Say(STR_IFCONFIG_INFO_NEWLINE);
    Say(STR_IFCONFIG_INFO_IP_ADDR_HEAD);
    SayAddress(STR_IFCONFIG_INFO_IP_ADDR_BODY, Info->StationAddress);
    Say(STR_IFCONFIG_INFO_SUBNET_MASK_HEAD);
    SayAddress(STR_IFCONFIG_INFO_IP_ADDR_BODY, Info->SubnetMask);
    EFI_IPv4_ADDRESS Gateway = {};
    const EFI_IP4_CONFIG2_ROUTE_TABLE *Routes = Info->RouteTable;
    // A missing table counts as no routes, whatever size the driver gives with it.
    UINT32 RouteCount = Routes == NULL ? 0 : Info->RouteTableSize;
    for (UINT32 Index = 0; Index < RouteCount; Index++) {
      if (MemIsAllZero(&Routes[Index].SubnetAddress, 4) && MemIsAllZero(&Routes[Index].SubnetMask, 4)) {
        Gateway = Routes[Index].GatewayAddress;
      }
    }
    Say(STR_IFCONFIG_INFO_GATEWAY_HEAD);
    SayAddress(STR_IFCONFIG_INFO_IP_ADDR_BODY, Gateway);
    Say(STR_IFCONFIG_ROUTES_SIZE, (UINTN)RouteCount);
    for (UINT32 Index = 0; Index < RouteCount; Index++) {
      Say(STR_IFCONFIG_ROUTES_ENTRY_INDEX, (UINTN)Index);
      const EFI_IPv4_ADDRESS *Fields[3] = {&Routes[Index].SubnetAddress, &Routes[Index].SubnetMask,
                                           &Routes[Index].GatewayAddress};
      const CHAR16 *Labels[3] = {u"Subnet ", u"Netmask", u"Gateway"};
      for (UINTN Field = 0; Field < 3; Field++) {
        const EFI_IPv4_ADDRESS &A = *Fields[Field];
        Say(STR_IFCONFIG_SHOW_IP_ADDR, Labels[Field], (UINTN)A.Addr[0], (UINTN)A.Addr[1], (UINTN)A.Addr[2],
            (UINTN)A.Addr[3]);
      }
    }
    Say(STR_IFCONFIG_INFO_DNS_ADDR_HEAD);
    for (UINT32 Index = 0; Index < If->DnsCount; Index++) {
      SayAddress(STR_IFCONFIG_INFO_DNS_ADDR_BODY, If->DnsServers[Index]);
      Say(STR_IFCONFIG_INFO_NEWLINE);
    }
  }
  Say(STR_IFCONFIG_INFO_BREAK);
}

// --- Clear -------------------------------------------------------------------

// A refusal is reported as the driver's denial.
SHELL_STATUS IfconfigSetPolicy(IFCONFIG_INTERFACE *If, UINT32 Policy) {
  // The status is passed on as SHELL_ACCESS_DENIED whatever the driver answered, so callers need
  // only compare with SHELL_SUCCESS and print nothing themselves.
  if (EFI_ERROR(If->Config->SetData(If->Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy))) {
    Say(STR_GEN_ACCESS_DENIED, kCommand);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

// An empty list gets a message but still ends in SHELL_SUCCESS, unlike in IfconfigSet. Without a
// name each interface is just given the DHCP policy, and the first refusal stops the loop with the
// earlier interfaces already changed.
SHELL_STATUS IfconfigClearAll(LIST_LINK *List, const CHAR16 *Name) {
  if (IsListEmpty(List)) {
    Say(STR_IFCONFIG_INVALID_INTERFACE);
    return SHELL_SUCCESS;
  }
  for (LIST_LINK *Entry = List->ForwardLink; Entry != List; Entry = Entry->ForwardLink) {
    IFCONFIG_INTERFACE *If = BASE_CR(Entry, IFCONFIG_INTERFACE, Link);
    SHELL_STATUS Status = SHELL_SUCCESS;
    // Through the static policy, so that DHCP starts afresh even when the
    // interface is under DHCP already.
    if (Name != NULL && StrCompare(Name, If->Info->Name) == 0) {
      Status = IfconfigSetPolicy(If, Ip4Config2PolicyStatic);
    }
    if (Status == SHELL_SUCCESS) {
      Status = IfconfigSetPolicy(If, Ip4Config2PolicyDhcp);
    }
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
  }
  return SHELL_SUCCESS;
}

// --- Set ---------------------------------------------------------------------

// The gateway must be a host of the subnet when the mask leaves room for
// one; host order.
BOOLEAN IfconfigGatewayValid(IP4_ADDR Mask, IP4_ADDR Gateway) {
  if (Mask == 0 || Mask == IP4_ALLONE_ADDRESS) {
    return TRUE;
  }
  if (Gateway == 0 || Gateway == IP4_ALLONE_ADDRESS) {
    return FALSE;
  }
  for (UINTN Prefix = 1; Prefix <= 30; Prefix++) {
    if (gIp4AllMasks[Prefix] == Mask) {
      IP4_ADDR Host = Gateway & ~Mask;
      return Host != 0 && Host != ~Mask;
    }
  }
  return TRUE;
}

// What a set request asks for, once every word has been checked.
struct IFCONFIG_PLAN {
  BOOLEAN Dhcp;
  BOOLEAN Static;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual;
  EFI_IPv4_ADDRESS Gateway;
  // Points into the request's word chain, which must outlive the plan.
  const IFCONFIG_WORD *Dns;  // the first server's word, when "dns" came
  UINTN DnsCount;
  // Two places are enough because "static" and "dhcp" exclude each other, repeats are refused, and
  // "dns" ends the scan. A further word that can be combined with these needs a larger array.
  UINT8 Order[2];            // 'd' dhcp, 's' static, 'n' dns: in the order given
  UINTN Steps;
};

// Walks the words once, filling Plan and touching no interface. Plan must come in zeroed, as Steps
// and DnsCount are counted up from what they hold. After a refusal its contents are partial and
// must not be carried out.
SHELL_STATUS IfconfigPlanWords(const IFCONFIG_WORD *Words, IFCONFIG_PLAN &Plan) {
  IFCONFIG_SEEN Seen = {0, 0};
  for (const IFCONFIG_WORD *Word = Words; Word != NULL; Word = Word->Next) {
    switch (IfconfigArgCheck(kIfconfigRules, Seen, Word->Text)) {
      case ArgDuplicate:
        Say(STR_IFCONFIG_DUPLICATE_COMMAND, Word->Text);
        return SHELL_INVALID_PARAMETER;
      case ArgConflict:
        Say(STR_IFCONFIG_CONFLICT_COMMAND, Word->Text);
        return SHELL_INVALID_PARAMETER;
      case ArgUnknown:
        // The comparison takes the addresses of the two text pointers, not the texts. This word
        // gets the unsupported message instead of the unknown one.
        if (const CHAR16 *Permanent = u"PERMANENT"; StrOrderNoCase(&Word->Text, &Permanent) == 0) {
          Say(STR_IFCONFIG_UNSUPPORTED_OPTION, u"PERMANENT");
        } else {
          Say(STR_IFCONFIG_UNKNOWN_COMMAND, Word->Text);
        }
        return SHELL_INVALID_PARAMETER;
      default:
        break;
    }
    if (StrCompare(Word->Text, u"dhcp") == 0) {
      Plan.Dhcp = TRUE;
      Plan.Order[Plan.Steps++] = 'd';
      continue;
    }
    if (StrCompare(Word->Text, u"static") == 0) {
      const IFCONFIG_WORD *Operand[3] = {};
      const IFCONFIG_WORD *Next = Word->Next;
      for (UINTN Index = 0; Index < 3; Index++) {
        if (Next == NULL) {
          Say(STR_IFCONFIG_LACK_COMMAND);
          return SHELL_INVALID_PARAMETER;
        }
        Operand[Index] = Next;
        Next = Next->Next;
      }
      EFI_IPv4_ADDRESS *Into[3] = {&Plan.Manual.Address, &Plan.Manual.SubnetMask, &Plan.Gateway};
      for (UINTN Index = 0; Index < 3; Index++) {
        if (RETURN_ERROR(StrParseIpv4(Operand[Index]->Text, Into[Index]))) {
          Say(STR_IFCONFIG_INVALID_IPADDRESS, Operand[Index]->Text);
          return SHELL_INVALID_PARAMETER;
        }
      }
      // The bytes are turned into host order first, which the mask table and the bit tests need.
      if (!IfconfigGatewayValid(NetIp4FromBytes(Plan.Manual.SubnetMask), NetIp4FromBytes(Plan.Gateway))) {
        Say(STR_IFCONFIG_INVALID_GATEWAY, Operand[2]->Text);
        return SHELL_INVALID_PARAMETER;
      }
      Plan.Static = TRUE;
      Plan.Order[Plan.Steps++] = 's';
      // Moves to the last operand, so that the loop's own step goes on with the word behind it.
      Word = Operand[2];
      continue;
    }
    // "dns": every word after it is a server.
    Plan.Dns = Word->Next;
    for (const IFCONFIG_WORD *Server = Word->Next; Server != NULL; Server = Server->Next) {
      EFI_IPv4_ADDRESS Address;
      if (RETURN_ERROR(StrParseIpv4(Server->Text, &Address))) {
        Say(STR_IFCONFIG_INVALID_IPADDRESS, Server->Text);
        return SHELL_INVALID_PARAMETER;
      }
      // Counted once the address has parsed. "dns" with nothing behind it is accepted and leaves
      // the count at zero.
      Plan.DnsCount++;
    }
    Plan.Order[Plan.Steps++] = 'n';
    // The servers used up the rest of the chain, so nothing is left to check.
    break;
  }
  return SHELL_SUCCESS;
}

// Switches to the static policy, sets address and mask, waits if the driver applies them later,
// and sets the gateway last. Both events are created before the policy is touched, so a failure to
// create one leaves the interface as it was.
SHELL_STATUS IfconfigSetStatic(IFCONFIG_INTERFACE *If, IFCONFIG_PLAN &Plan) {
  EFI_EVENT Timer = NULL;
  EFI_EVENT Applied = NULL;
  // Written by the notification through its context pointer, so it must live as long as the
  // registration, which is taken back before this function returns.
  BOOLEAN IsAddressOk = FALSE;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, NULL, NULL, &Timer))) {
    Say(STR_GEN_ACCESS_DENIED, kCommand);
    return SHELL_ACCESS_DENIED;
  }
  EventOwner TimerOwner(Timer);
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, IfconfigOnAddressSet, &IsAddressOk, &Applied))) {
    Say(STR_GEN_ACCESS_DENIED, kCommand);
    return SHELL_ACCESS_DENIED;
  }
  EventOwner AppliedOwner(Applied);
  SHELL_STATUS Result = IfconfigSetPolicy(If, Ip4Config2PolicyStatic);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  EFI_IP4_CONFIG2_PROTOCOL *Config = If->Config;
  // Registered before the address is set, so that a change reported right after SetData is not
  // missed.
  EFI_STATUS Status = Config->RegisterDataNotify(Config, Ip4Config2DataTypeManualAddress, Applied);
  if (!EFI_ERROR(Status)) {
    Status = Config->SetData(Config, Ip4Config2DataTypeManualAddress, sizeof(Plan.Manual), &Plan.Manual);
    if (Status == EFI_NOT_READY) {
      // Applied later: the change notification says when, within 5 s. A
      // timer that cannot be set would never end the wait.
      EFI_STATUS Armed = gBS->SetTimer(Timer, TimerRelative, 50000000);
      if (EFI_ERROR(Armed)) {
        Status = Armed;
      }
      // CheckEvent returns an error until the timer fires. If that happens first, Status is still
      // EFI_NOT_READY and the request is reported as failed below.
      while (!EFI_ERROR(Armed) && EFI_ERROR(gBS->CheckEvent(Timer))) {
        if (IsAddressOk) {
          Status = EFI_SUCCESS;
          break;
        }
        // A millisecond at a time, so that a clock that only moves with
        // stalls reaches the timer too.
        gBS->Stall(1000);
      }
    }
    Config->UnregisterDataNotify(Config, Ip4Config2DataTypeManualAddress, Applied);
  }
  if (EFI_ERROR(Status)) {
    Say(STR_IFCONFIG_SET_ADDR_FAILED);
    return SHELL_ACCESS_DENIED;
  }
  // Reached only once the address is in force. If this fails, the new policy and address stay in
  // place.
  if (EFI_ERROR(Config->SetData(Config, Ip4Config2DataTypeGateway, sizeof(Plan.Gateway), &Plan.Gateway))) {
    Say(STR_IFCONFIG_SET_ADDR_FAILED);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS IfconfigSetDns(IFCONFIG_INTERFACE *If, IFCONFIG_PLAN &Plan) {
  // One element more than needed keeps the allocation from being zero bytes when no server was
  // given.
  PoolPtr<EFI_IPv4_ADDRESS> Servers(
      static_cast<EFI_IPv4_ADDRESS *>(PoolAllocZero((Plan.DnsCount + 1) * sizeof(EFI_IPv4_ADDRESS))));
  if (Servers.Get() == NULL) {
    Say(STR_GEN_OUT_MEM, kCommand);
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN Index = 0;
  for (const IFCONFIG_WORD *Server = Plan.Dns; Server != NULL; Server = Server->Next) {
    // The result can be ignored, because IfconfigPlanWords parsed the same texts and refused the
    // request if one was bad.
    StrParseIpv4(Server->Text, &Servers[Index++]);
  }
  UINTN Size = Plan.DnsCount * sizeof(EFI_IPv4_ADDRESS);
  // Without servers the call passes size 0 and no data pointer.
  if (EFI_ERROR(If->Config->SetData(If->Config, Ip4Config2DataTypeDnsServer, Size, Size == 0 ? NULL : Servers.Get()))) {
    Say(STR_GEN_ACCESS_DENIED, kCommand);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS IfconfigSet(LIST_LINK *List, const IFCONFIG_WORD *Words) {
  if (IsListEmpty(List)) {
    Say(STR_IFCONFIG_INVALID_INTERFACE);
    return SHELL_INVALID_PARAMETER;
  }
  // The name was matched while gathering, which stops at the first hit, so the list holds exactly
  // the one interface to change.
  IFCONFIG_INTERFACE *If = BASE_CR(List->ForwardLink, IFCONFIG_INTERFACE, Link);
  IFCONFIG_PLAN Plan = {};
  SHELL_STATUS Status = IfconfigPlanWords(Words, Plan);
  // A failed plan skips the loop entirely. A failed step ends it, so the steps behind it are not
  // tried.
  for (UINTN Step = 0; Status == SHELL_SUCCESS && Step < Plan.Steps; Step++) {
    switch (Plan.Order[Step]) {
      case 'd':
        Status = IfconfigSetPolicy(If, Ip4Config2PolicyDhcp);
        break;
      case 's':
        Status = IfconfigSetStatic(If, Plan);
        break;
      default:
        Status = IfconfigSetDns(If, Plan);
        break;
    }
  }
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI IfconfigCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  // On NULL there is no package to free, and Status already holds the reason. From here on every
  // return has to free the package.
  SHELL_ARG_PACKAGE *Package = Network1Parse(kCommand, kIfconfigOptions, &Status);
  if (Package == NULL) {
    return Status;
  }
  if (ShellArgsHasFlag(Package, u"-c")) {
    Say(STR_IFCONFIG_UNSUPPORTED_OPTION, u"-c");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  // Exactly one of the three must be given: none is a missing option, and two or more contradict
  // each other.
  UINTN Operations = (ShellArgsHasFlag(Package, u"-l") ? 1 : 0) + (ShellArgsHasFlag(Package, u"-r") ? 1 : 0) +
                     (ShellArgsHasFlag(Package, u"-s") ? 1 : 0);
  if (Operations == 0) {
    Say(STR_IFCONFIG_LACK_OPTION);
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (Operations > 1) {
    Say(STR_GEN_PARAM_CON, kCommand);
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  // A word that belongs to no option is refused, not passed over.
  if (ShellArgsPositionalCount(Package) > 1) {
    Say(STR_GEN_TOO_MANY, kCommand);
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }

  // The name and words point into the package or the word chain, which
  // live until the end.
  IFCONFIG_REQUEST Request = {};
  InitEmptyList(&Request.InterfaceList);
  IFCONFIG_WORD *Chain = NULL;
  Request.Operation = IfconfigOpList;
  if (ShellArgsHasFlag(Package, u"-l")) {
    Request.InterfaceName = ShellArgsFlagValue(Package, u"-l");
  } else if (ShellArgsHasFlag(Package, u"-r")) {
    Request.Operation = IfconfigOpClear;
    Request.InterfaceName = ShellArgsFlagValue(Package, u"-r");
  } else {
    Request.Operation = IfconfigOpSet;
    const CHAR16 *Value = ShellArgsFlagValue(Package, u"-s");
    // No value and an empty one both lack the name.
    if (Value == NULL || Value[0] == 0) {
      Say(STR_IFCONFIG_LACK_INTERFACE);
      ShellArgsFree(Package);
      return SHELL_INVALID_PARAMETER;
    }
    Chain = IfconfigWordsSplit(Value);
    if (Chain == NULL) {
      Say(STR_GEN_OUT_MEM, kCommand);
      ShellArgsFree(Package);
      return SHELL_OUT_OF_RESOURCES;
    }
    // The first word is the interface, the rest is the request. For "eth0 dhcp" the name is "eth0"
    // and Words starts at "dhcp".
    Request.InterfaceName = Chain->Text;
    Request.Words = Chain->Next;
    if (Request.Words == NULL) {
      Say(STR_IFCONFIG_LACK_COMMAND);
      IfconfigWordsFree(Chain);
      ShellArgsFree(Package);
      return SHELL_INVALID_PARAMETER;
    }
  }

  // A failure still falls through to the releases below, since the list may already hold entries.
  Status = IfconfigGather(Request.InterfaceName, &Request.InterfaceList);
  if (Status == SHELL_SUCCESS) {
    switch (Request.Operation) {
      case IfconfigOpList:
        IfconfigShow(&Request.InterfaceList);
        break;
      case IfconfigOpClear:
        Status = IfconfigClearAll(&Request.InterfaceList, Request.InterfaceName);
        break;
      default:
        Status = IfconfigSet(&Request.InterfaceList, Request.Words);
        break;
    }
  }
  IfconfigInterfacesFree(&Request.InterfaceList);
  // Chain rather than Request.Words is freed, because only the head's text is the start of the
  // copy. For a list or renew request it is NULL, which is accepted.
  IfconfigWordsFree(Chain);
  ShellArgsFree(Package);
  return Status;
}
