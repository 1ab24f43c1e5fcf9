// Link and smoke check of the string, list, unaligned, parsing and sorting
// libraries inside a real image. Prints one line per area; the status is an
// error when any result differs from what the line expects.
#include <Library/BaseLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Uefi.h>

namespace {

struct Member {
  UINT32 Value;
  LIST_LINK Link;
};

INTN EFIAPI CompareUint32(const VOID *Buffer1, const VOID *Buffer2) {
  UINT32 A = *(const UINT32 *)Buffer1;
  UINT32 B = *(const UINT32 *)Buffer2;
  return A < B ? -1 : (A > B ? 1 : 0);
}

// Referenced so that every routine of the sort library links into the
// image; the collation protocol it needs is not asked for here.
SORT_COMPARE volatile gNoCaseOrder = StrOrderNoCase;

bool ProbeStrings() {
  CHAR16 Buffer[16];
  bool Ok = StrCopyS(Buffer, ARRAY_SIZE(Buffer), u"Boot") == RETURN_SUCCESS &&
            StrnAppendS(Buffer, ARRAY_SIZE(Buffer), u"000Axyz", 4) == RETURN_SUCCESS;
  Ok = Ok && StrCompare(Buffer, u"Boot000A") == 0 && StrStr(Buffer, u"0A") == Buffer + 6 &&
       StrLen(Buffer) == 8 && AsciiStrCompare("fw", "fw") == 0;
  ConOutPrint(u"strings: %s %d\n", Buffer, (UINTN)StrSize(Buffer));
  return Ok;
}

bool ProbeParsers() {
  GUID Guid;
  EFI_IPv4_ADDRESS V4;
  EFI_IPv6_ADDRESS V6;
  UINTN Decimal = 0;
  UINT64 Hex = 0;
  bool Ok = StrParseGuid(u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", &Guid) == RETURN_SUCCESS &&
            StrParseIpv4(u"192.168.0.1/24", &V4) == RETURN_SUCCESS &&
            StrParseIpv6(u"fe80::1", &V6) == RETURN_SUCCESS &&
            StrParseDecimal(u" 0042", nullptr, &Decimal) == RETURN_SUCCESS &&
            StrParseHex64(u"0x1F", nullptr, &Hex) == RETURN_SUCCESS;
  Ok = Ok && Guid.Data1 == 0x8BE4DF61 && V4.Addr[3] == 1 && V6.Addr[0] == 0xFE && V6.Addr[15] == 1 &&
       Decimal == 42 && Hex == 31;
  ConOutPrint(u"parsers: %g %d.%d.%d.%d %d %Lx\n", &Guid, (UINTN)V4.Addr[0], (UINTN)V4.Addr[1],
              (UINTN)V4.Addr[2], (UINTN)V4.Addr[3], Decimal, Hex);
  return Ok;
}

bool ProbeLists() {
  LIST_LINK Head;
  Member Members[3] = {{1, {}}, {2, {}}, {3, {}}};
  InitEmptyList(&Head);
  for (Member &M : Members) {
    LinkAtListBack(&Head, &M.Link);
  }
  ExchangeListNodes(&Members[0].Link, &Members[2].Link);
  UINT32 Order = 0;
  for (LIST_LINK *Link = GetFirstNode(&Head); !NodeIsListHead(&Head, Link); Link = GetNodeAfter(&Head, Link)) {
    Order = Order * 10 + BASE_CR(Link, Member, Link)->Value;
  }
  UINT8 Bytes[12] = {0, 0x44, 0x33, 0x22, 0x11};
  UINT32 Unaligned = LoadUnaligned32(Bytes + 1);
  ConOutPrint(u"lists: %d %x\n", (UINTN)Order, (UINTN)Unaligned);
  return Order == 321 && Unaligned == 0x11223344 && ByteSwap32(Unaligned) == 0x44332211;
}

bool ProbeSort() {
  UINT32 Values[] = {5, 3, 9, 1, 3};
  UINT32 Scratch;
  QuickSortRange(Values, ARRAY_SIZE(Values), sizeof(Values[0]), CompareUint32, &Scratch);
  // NULL paths order without any protocol.
  EFI_DEVICE_PATH_PROTOCOL *Paths[2] = {nullptr, nullptr};
  SortBuffer(Paths, ARRAY_SIZE(Paths));
  ConOutPrint(u"sort: %d %d %d %d %d\n", (UINTN)Values[0], (UINTN)Values[1], (UINTN)Values[2],
              (UINTN)Values[3], (UINTN)Values[4]);
  return Values[0] == 1 && Values[1] == 3 && Values[2] == 3 && Values[4] == 9 && gNoCaseOrder != nullptr;
}

}  // namespace

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);

  bool Ok = ProbeStrings();
  Ok = ProbeParsers() && Ok;
  Ok = ProbeLists() && Ok;
  Ok = ProbeSort() && Ok;
  return Ok ? EFI_SUCCESS : EFI_ABORTED;
}
