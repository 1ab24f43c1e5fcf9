// smbiosview [-t SmbiosType]|[-h SmbiosHandle]|[-s]|[-a]
//
// The tables are copied out of memory before anything is listed, through
// the memory-access layer, and every walk runs over the copy: a table that
// names memory nobody holds, or that runs on past its end, ends the listing
// with a message instead of a read past the table.
#include "../Debug1Internal.h"
#include "Smbios.h"

#include <Guid/SmbiosTable.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PhysicalMemoryLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiLibServices.h>

namespace {

// The entry with the NULL name ends the list, so a new option has to go before it.
const SHELL_OPTION_SPEC kSmbiosviewOptions[] = {
    {u"-t", OptionValue}, {u"-h", OptionValue}, {u"-s", OptionFlag}, {u"-a", OptionFlag}, {NULL, OptionKindEnd}};

// Stands in SmbiosQuery.Type for "no type filter"; SmbiosListTable compares against it both for
// the banner and for each structure.
constexpr UINT8 kAnyType = 0xFE;

// Outlives a run: "-a" names SHOW_ALL in every later listing.
UINT8 mSmbiosDisplayMode = SHOW_DETAIL;

// One line of the "-s" listing. Index counts from 1, and Offset is the sum of the lengths of the
// rows before it.
struct SMBIOS_STAT_ROW {
  UINT16 Index;
  UINT8 Type;
  UINT16 Handle;
  UINT32 Offset;
  UINT32 Length;
};

// What the command line asked for. The handler fills it once, and both table views read the same
// query. Handle means something only when HandleGiven is TRUE, because 0 can also be a requested
// handle.
struct SmbiosQuery {
  UINT8 Type;
  BOOLEAN HandleGiven;
  UINT16 Handle;
  BOOLEAN Statistics;
};

// The ## before __VA_ARGS__ drops the comma when a message takes no arguments.
#define HII(Id, ...) ShellPrintHiiAt(-1, -1, NULL, (Id), gShellDebug1HiiHandle, ##__VA_ARGS__)

// Two places stay reserved for the newline and the NUL, so at most 62 signs fit in the
// 64-character line. A larger Count is cut short instead of overrunning the buffer; the widths of
// 57 and 60 used below fit whole.
VOID PrintRule(UINTN Count) {
  CHAR16 Line[64];
  UINTN I = 0;
  for (; I < Count && I < ARRAY_SIZE(Line) - 2; I++) {
    Line[I] = u'=';
  }
  Line[I++] = u'\n';
  Line[I] = 0;
  SmbiosPut(Line);
}

}  // namespace

// Any mode other than SHOW_ALL is named SHOW_DETAIL.
const CHAR16 *SmbiosModeName(UINT8 Mode) { return Mode == SHOW_ALL ? u"SHOW_ALL" : u"SHOW_DETAIL"; }

// Anchors in an entry point have no terminator, so one is added here before they are printed as
// strings. Destination needs room for Count + 1 characters.
VOID SmbiosCopyAnchor(CHAR8 *Destination, const UINT8 *Source, UINTN Count) {
  for (UINTN I = 0; I < Count; I++) {
    Destination[I] = (CHAR8)Source[I];
  }
  Destination[Count] = 0;
}

namespace {

VOID SmbiosShowEntryPoint32(const ByteReader &Entry) {
  // Sized for the longest anchor printed, five characters and the NUL; the four-character one
  // leaves a place unused.
  CHAR8 Anchor[6];
  HII(STR_SMBIOSVIEW_EPS_TITLE);
  SmbiosCopyAnchor(Anchor, Entry.At(0, 4), 4);
  HII(STR_SMBIOSVIEW_ANCHOR, Anchor);
  HII(STR_SMBIOSVIEW_EPS_CHECKSUM, (UINTN)Entry.Le8(kSmbios2Checksum));
  HII(STR_SMBIOSVIEW_EPS_LEN, (UINTN)Entry.Le8(kSmbios2Length));
  HII(STR_SMBIOSVIEW_VERSION, (UINTN)Entry.Le8(kSmbios2Major), (UINTN)Entry.Le8(kSmbios2Minor));
  HII(STR_SMBIOSVIEW_NUMBER_STRUCTS, (UINTN)Entry.Le16(kSmbios2Count));
  HII(STR_SMBIOSVIEW_MAX_STRUCT_SIZE, (UINTN)Entry.Le16(kSmbios2MaxStructSize));
  // The address is only printed as a pointer here, not followed. The structures are read from the
  // pool copy.
  HII(STR_SMBIOSVIEW_TABLE_ADDRESS, (VOID *)(UINTN)Entry.Le32(kSmbios2TableAddress));
  HII(STR_SMBIOSVIEW_TABLE_LENGTH, (UINTN)Entry.Le16(kSmbios2TableLength));
  HII(STR_SMBIOSVIEW_EP_REVISION, (UINTN)Entry.Le8(kSmbios2Revision));
  HII(STR_SMBIOSVIEW_BCD_REVISION, (UINTN)Entry.Le8(kSmbios2BcdRevision));
  SmbiosCopyAnchor(Anchor, Entry.At(kSmbios2InterAnchor, 5), 5);
  HII(STR_SMBIOSVIEW_INTER_ANCHOR, Anchor);
  HII(STR_SMBIOSVIEW_INTER_CHECKSUM, (UINTN)Entry.Le8(kSmbios2InterChecksum));
  HII(STR_SMBIOSVIEW_FORMATTED_AREA);
  ShellHexDump(2, 0, 5, Entry.At(kSmbios2Formatted, 5));
  SmbiosPut(u"\n");
}

VOID SmbiosShowEntryPoint64(const ByteReader &Entry) {
  CHAR8 Anchor[6];
  HII(STR_SMBIOSVIEW_EPS3_TITLE);
  SmbiosCopyAnchor(Anchor, Entry.At(0, 5), 5);
  HII(STR_SMBIOSVIEW_ANCHOR, Anchor);
  HII(STR_SMBIOSVIEW_EPS_CHECKSUM, (UINTN)Entry.Le8(kSmbios3Checksum));
  HII(STR_SMBIOSVIEW_EPS_LEN, (UINTN)Entry.Le8(kSmbios3Length));
  HII(STR_SMBIOSVIEW_VERSION, (UINTN)Entry.Le8(kSmbios3Major), (UINTN)Entry.Le8(kSmbios3Minor));
  HII(STR_SMBIOSVIEW_DOCREV, (UINTN)Entry.Le8(kSmbios3Docrev));
  HII(STR_SMBIOSVIEW_TABLE_MAX_SIZE, (UINTN)Entry.Le32(kSmbios3MaxSize));
  HII(STR_SMBIOSVIEW_TABLE_ADDRESS, (VOID *)(UINTN)Entry.Le64(kSmbios3TableAddress));
  HII(STR_SMBIOSVIEW_EP_REVISION, (UINTN)Entry.Le8(kSmbios3Revision));
  SmbiosPut(u"\n");
}

// Copies the readable start of [Address, Address + Claimed) into a new
// pool buffer: a table is used as far as memory holds it. Out of memory
// gives EFI_OUT_OF_RESOURCES; nothing readable, EFI_ACCESS_DENIED.
EFI_STATUS SmbiosCopyTable(UINT64 Address, UINT64 Claimed, UINT8 **Copy, UINTN *Size) {
  *Copy = NULL;
  *Size = 0;
  // Memory is probed in steps that stop at 4096-byte boundaries, on the premise that readability
  // changes from page to page. With Address 0x1F80 and Claimed 0x1100 the steps are 128, 4096 and
  // 128 bytes.
  constexpr UINT64 kPage = 4096;
  UINT64 Readable = 0;
  UINT8 Probe = 0;
  while (Readable < Claimed) {
    UINT64 Step = kPage - ((Address + Readable) % kPage);
    if (Step > Claimed - Readable) {
      Step = Claimed - Readable;
    }
    // The size must fit in UINTN, since it is cast for the allocation and the read. An unreadable
    // first byte ends the walk with whatever was counted before it.
    if (Readable + Step > MAX_UINTN || EFI_ERROR(PhysicalMemoryRead(Address + Readable, &Probe, 1))) {
      break;
    }
    if (EFI_ERROR(PhysicalMemoryRead(Address + Readable + Step - 1, &Probe, 1))) {
      // Memory ends inside this page: find where, byte by byte in halves.
      UINT64 Good = 1, Bad = Step;
      // Good is a length whose last byte could be read, Bad one whose last byte could not, and the
      // gap halves until they are neighbours. If 3 of 8 bytes are held, the pair goes from 1 and 8
      // to 1 and 4, 2 and 4, then 3 and 4, so 3 bytes are added.
      while (Bad - Good > 1) {
        const UINT64 Middle = Good + (Bad - Good) / 2;
        if (EFI_ERROR(PhysicalMemoryRead(Address + Readable + Middle - 1, &Probe, 1))) {
          Bad = Middle;
        } else {
          Good = Middle;
        }
      }
      Readable += Good;
      break;
    }
    Readable += Step;
  }
  if (Readable == 0) {
    // An empty claim is a success with a NULL copy and size 0, so SmbiosLoadTable does not report
    // it as unreadable.
    return Claimed == 0 ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  }
  UINT8 *Buffer = static_cast<UINT8 *>(PoolAlloc((UINTN)Readable));
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The probes saw both ends of every page; the whole read settles it.
  while (Readable != 0 && EFI_ERROR(PhysicalMemoryRead(Address, Buffer, (UINTN)Readable))) {
    // Each failed read gives up another 4096 bytes from the end, so 5000 bytes become 904 and then
    // 0. That bounds the retries; the buffer keeps its first size while Size reports only what was
    // read.
    Readable = Readable > kPage ? Readable - kPage : 0;
  }
  if (Readable == 0) {
    PoolFree(Buffer);
    return EFI_ACCESS_DENIED;
  }
  *Copy = Buffer;
  *Size = (UINTN)Readable;
  return EFI_SUCCESS;
}

// Rows for Count structures from the start of the table; rows the handle
// chain does not reach stay zero. NULL when out of memory.
SMBIOS_STAT_ROW *SmbiosBuildStatistics(const SMBIOS_TABLE &Table, UINTN Count) {
  // Asking for at least one row keeps the request above zero bytes, so NULL can be taken to mean
  // that memory ran out.
  SMBIOS_STAT_ROW *Rows = static_cast<SMBIOS_STAT_ROW *>(PoolAllocZero((Count == 0 ? 1 : Count) * sizeof(SMBIOS_STAT_ROW)));
  if (Rows == NULL) {
    return NULL;
  }
  SMBIOS_STRUCT First = {};
  UINTN Size = 0;
  // No first structure means no starting handle. The zeroed rows are returned rather than NULL,
  // which the caller would report as out of memory.
  if (!SmbiosStructAt(Table, 0, First, &Size)) {
    return Rows;
  }
  UINT16 Handle = First.Handle;
  UINT32 Offset = 0;
  // The loop never sets Handle itself; it relies on SmbiosStructByHandle to move it on to the next
  // structure. The Count limit keeps writes inside Rows even if the chain goes on longer.
  for (UINTN Index = 1; Index <= Count && Handle != kSmbiosNoHandle; Index++) {
    SMBIOS_STRUCT Struct = {};
    if (SmbiosStructByHandle(Table, &Handle, Struct, &Size) != 0) {
      break;
    }
    Rows[Index - 1] = {(UINT16)Index, Struct.Type, Struct.Handle, Offset, (UINT32)Size};
    // Offsets are added up from the sizes, not looked up: structures of 60 and 40 bytes get
    // offsets 0 and 60, and a third would get 100.
    Offset += (UINT32)Size;
  }
  return Rows;
}

// Prints all Count rows, so a chain that stopped early shows up as rows of zeros at the end.
VOID SmbiosShowStatistics(const SMBIOS_STAT_ROW *Rows, UINTN Count) {
  for (UINTN I = 0; I < Count; I++) {
    HII(STR_SMBIOSVIEW_STAT_ROW, (UINTN)Rows[I].Index, (UINTN)Rows[I].Type, (UINTN)Rows[I].Handle,
        (UINTN)Rows[I].Offset, (UINTN)Rows[I].Length);
  }
}

// Position counts from 0 where the walk began and includes structures the type filter passed over,
// so it differs from the Index of the statistics rows. Size must come from the same lookup that
// filled Struct, because it sets how much is dumped.
VOID SmbiosShowOne(const SMBIOS_STRUCT &Struct, UINTN Position, UINTN Size) {
  SmbiosPut(u"\n");
  PrintRule(57);
  HII(STR_SMBIOSVIEW_TYPE_HANDLE_DUMP, (UINTN)Struct.Type, (UINTN)Struct.Handle);
  HII(STR_SMBIOSVIEW_INDEX_LENGTH, Position, Size);
  HII(STR_SMBIOSVIEW_ADDR, (VOID *)(UINTN)Struct.Address);
  ShellHexDump(0, 0, Size, Struct.Bytes.Data());
  SmbiosShowStructure(Struct, mSmbiosDisplayMode);
  SmbiosPut(u"\n");
}

// Lists one table: statistics, or the query banner and every structure the
// query selects. SHELL_NOT_FOUND on a break.
SHELL_STATUS SmbiosListTable(const SMBIOS_TABLE &Table, UINTN Count, const SmbiosQuery &Query,
                             const ByteReader &Entry, BOOLEAN Is3) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  SMBIOS_STAT_ROW *Rows = SmbiosBuildStatistics(Table, Count);
  if (Rows == NULL) {
    HII(STR_SMBIOSVIEW_OUT_OF_MEM);
    return SHELL_NOT_FOUND;
  }
  SMBIOS_STRUCT First = {};
  UINTN Size = 0;
  // The walk starts at the first structure's handle. When there is none, kSmbiosNoHandle keeps the
  // listing loop from running at all, unless the query supplies a handle.
  UINT16 Handle = SmbiosStructAt(Table, 0, First, &Size) ? First.Handle : kSmbiosNoHandle;
  if (Query.HandleGiven) {
    Handle = Query.Handle;
  }
  if (Query.Statistics) {
    SmbiosPut(u"\n");
    PrintRule(60);
    Is3 ? SmbiosShowEntryPoint64(Entry) : SmbiosShowEntryPoint32(Entry);
    PrintRule(60);
    SmbiosShowStatistics(Rows, Count);
    PoolFree(Rows);
    return SHELL_SUCCESS;
  }
  PoolFree(Rows);
  Is3 ? SmbiosShowEntryPoint64(Entry) : SmbiosShowEntryPoint32(Entry);
  // The version is kept in a global because SmbiosShowStructure is not passed it. It has to be set
  // before the loop below, and each table sets its own.
  gSmbiosVersion.Major = Entry.Le8(Is3 ? kSmbios3Major : kSmbios2Major);
  gSmbiosVersion.Minor = Entry.Le8(Is3 ? kSmbios3Minor : kSmbios2Minor);
  PrintRule(57);
  HII(STR_SMBIOSVIEW_QUERY_HEAD);
  if (Query.Type == kAnyType) {
    HII(STR_SMBIOSVIEW_QUERYTYPE_RANDOM);
  } else {
    HII(STR_SMBIOSVIEW_QUERYTYPE, (UINTN)Query.Type);
  }
  if (Query.HandleGiven) {
    HII(STR_SMBIOSVIEW_QUERYHANDLE, (UINTN)Query.Handle);
  } else {
    HII(STR_SMBIOSVIEW_QUERYHANDLE_RANDOM);
  }
  HII(STR_SMBIOSVIEW_SHOWTYPE);
  SmbiosPut(SmbiosModeName(mSmbiosDisplayMode));
  SmbiosPut(u"\n\n");
  for (UINTN Position = 0; Position < Count && Handle != kSmbiosNoHandle; Position++) {
    SMBIOS_STRUCT Struct = {};
    // A handle that cannot be looked up ends the listing but leaves Result at SHELL_SUCCESS, so
    // the closing rule is still printed.
    if (SmbiosStructByHandle(Table, &Handle, Struct, &Size) != 0) {
      break;
    }
    if (Query.Type == kAnyType || Query.Type == Struct.Type) {
      SmbiosShowOne(Struct, Position, Size);
      // A query by handle wants one structure, and the walk would otherwise carry on along the
      // chain from there.
      if (Query.HandleGiven) {
        break;
      }
    }
    // Tested after skipped structures too, so a break works during a long search for a type. The
    // result also stops the handler from going on to the second table.
    if (ShellBreakRequested()) {
      Result = SHELL_NOT_FOUND;
      break;
    }
  }
  if (Result == SHELL_SUCCESS) {
    SmbiosPut(u"\n");
    PrintRule(57);
  }
  return Result;
}

// Reads the entry point at Address: Bytes of it, or FALSE (with the
// damaged-table message) when it cannot be read or has the wrong anchor.
BOOLEAN SmbiosReadEntry(VOID *Address, UINT8 *Entry, UINTN Bytes, const CHAR8 *Anchor, UINTN AnchorLength) {
  // The whole entry point is read into the caller's buffer first, and the anchor and later fields
  // are taken from that copy. AnchorLength must not exceed Bytes.
  if (EFI_ERROR(PhysicalMemoryRead((EFI_PHYSICAL_ADDRESS)(UINTN)Address, Entry, Bytes))) {
    HII(STR_SMBIOSVIEW_TABLE_DAMAGED);
    return FALSE;
  }
  for (UINTN I = 0; I < AnchorLength; I++) {
    if (Entry[I] != (UINT8)Anchor[I]) {
      HII(STR_SMBIOSVIEW_TABLE_DAMAGED);
      return FALSE;
    }
  }
  return TRUE;
}

// Copies a table; prints why when it cannot.
BOOLEAN SmbiosLoadTable(UINT64 Address, UINT64 Claimed, UINT8 **Copy, SMBIOS_TABLE &Table) {
  UINTN Size = 0;
  EFI_STATUS Status = SmbiosCopyTable(Address, Claimed, Copy, &Size);
  if (Status == EFI_OUT_OF_RESOURCES) {
    HII(STR_SMBIOSVIEW_OUT_OF_MEM);
    return FALSE;
  }
  if (EFI_ERROR(Status)) {
    HII(STR_SMBIOSVIEW_TABLE_UNREADABLE, Address);
    return FALSE;
  }
  // On TRUE the caller owns *Copy and must keep it until it has finished with Table. On FALSE
  // *Copy is NULL and there is nothing to free.
  Table.Bytes = ByteReader(*Copy, Size);
  Table.End = Size;
  // The address in memory is kept beside the copied bytes.
  Table.Address = Address;
  return TRUE;
}

SHELL_STATUS SmbiosView2(VOID *EntryAddress, const SmbiosQuery &Query) {
  UINT8 Entry[kSmbios2EntrySize];
  if (!SmbiosReadEntry(EntryAddress, Entry, sizeof(Entry), "_SM_", 4)) {
    return SHELL_NOT_FOUND;
  }
  ByteReader EntryBytes(Entry, sizeof(Entry));
  UINT8 *Copy = NULL;
  SMBIOS_TABLE Table = {};
  if (!SmbiosLoadTable(EntryBytes.Le32(kSmbios2TableAddress), EntryBytes.Le16(kSmbios2TableLength), &Copy, Table)) {
    return SHELL_NOT_FOUND;
  }
  // Here the structure count comes from the entry point; SmbiosView3 has to work it out by walking
  // the table.
  SHELL_STATUS Result = SmbiosListTable(Table, EntryBytes.Le16(kSmbios2Count), Query, EntryBytes, FALSE);
  PoolFree(Copy);
  return Result;
}

SHELL_STATUS SmbiosView3(VOID *EntryAddress, const SmbiosQuery &Query) {
  UINT8 Entry[kSmbios3EntrySize];
  if (!SmbiosReadEntry(EntryAddress, Entry, sizeof(Entry), "_SM3_", 5)) {
    return SHELL_NOT_FOUND;
  }
  ByteReader EntryBytes(Entry, sizeof(Entry));
  UINT64 Address = EntryBytes.Le64(kSmbios3TableAddress);
  // Where UINTN is 32 bits wide, only the low half of the address is used, which matches what the
  // entry point listing prints.
  if (sizeof(UINTN) < sizeof(UINT64)) {
    Address &= MAX_UINT32;
  }
  const UINT32 MaxSize = EntryBytes.Le32(kSmbios3MaxSize);
  UINT8 *Copy = NULL;
  SMBIOS_TABLE Table = {};
  if (!SmbiosLoadTable(Address, MaxSize, &Copy, Table)) {
    return SHELL_NOT_FOUND;
  }
  // The count and the end come from a walk to the end structure, which
  // must lie inside the maximum size.
  UINTN Count = 0;
  // Length is the offset of the next structure to look at. Structures of 60 and 40 bytes before
  // the end structure take it through 0, 60 and 100, and the end structure makes it 104 with a
  // Count of 3.
  UINTN Length = 0;
  for (;;) {
    SMBIOS_STRUCT Struct = {};
    UINTN Size = 0;
    // Running out of table before type 127 turns up refuses the whole table, and the copy is freed
    // here because SmbiosListTable is not reached.
    if (!SmbiosStructAt(Table, Length, Struct, &Size)) {
      HII(STR_SMBIOSVIEW_NO_END, (UINTN)MaxSize);
      PoolFree(Copy);
      return SHELL_NOT_FOUND;
    }
    Count++;
    if (Struct.Type == 127) {
      // The end structure adds four bytes instead of its Size.
      Length += 4;
      break;
    }
    Length += Size;
  }
  // SmbiosLoadTable set End to all the bytes copied; this draws it in so that the listing stops at
  // the end structure.
  Table.End = Length;
  SHELL_STATUS Result = SmbiosListTable(Table, Count, Query, EntryBytes, TRUE);
  PoolFree(Copy);
  return Result;
}

// The value of a "-t" or "-h" word when it is a number no greater than
// Max (decimal when it reads as decimal, else hexadecimal).
BOOLEAN SmbiosParseValue(const CHAR16 *Text, UINTN Max, UINTN *Value) {
  UINT64 Number = 0;
  // The limit is tested on the 64-bit number before it is narrowed, so 256 for a type is refused
  // instead of turning into 0. Value is left untouched on FALSE.
  if (EFI_ERROR(ShellParseUint64(Text, &Number, FALSE, FALSE)) || Number > Max) {
    return FALSE;
  }
  *Value = (UINTN)Number;
  return TRUE;
}

}  // namespace

SHELL_STATUS EFIAPI SmbiosviewCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  (VOID)SystemTable;
  const CHAR16 *Me = u"smbiosview";
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Debug1Parse(Me, kSmbiosviewOptions, FALSE, &Status);
  if (Package == NULL) {
    // A parser failure other than a rejected word is no success either.
    return Status == SHELL_SUCCESS ? SHELL_OUT_OF_RESOURCES : Status;
  }
  // With no options the query selects every type, starts from the first structure and asks for a
  // listing, not statistics.
  SmbiosQuery Query = {kAnyType, FALSE, 0, FALSE};
  const BOOLEAN HasT = ShellArgsHasFlag(Package, u"-t");
  const BOOLEAN HasH = ShellArgsHasFlag(Package, u"-h");
  const BOOLEAN HasS = ShellArgsHasFlag(Package, u"-s");
  const BOOLEAN HasA = ShellArgsHasFlag(Package, u"-a");
  const CHAR16 *TypeText = ShellArgsFlagValue(Package, u"-t");
  const CHAR16 *HandleText = ShellArgsFlagValue(Package, u"-h");
  UINTN Value = 0;
  // Only the first failing test is reported. Missing values are caught before SmbiosParseValue is
  // given the text, and the option count comes before the parsing, so "-t" and "-h" never reach
  // one query together.
  if (ShellArgsPositionalCount(Package) > 1) {
    HII(STR_SMBIOSVIEW_TOO_MANY, Me);
    Status = SHELL_INVALID_PARAMETER;
  } else if (HasT && TypeText == NULL) {
    HII(STR_GEN_NO_VALUE, Me, u"-t");
    Status = SHELL_INVALID_PARAMETER;
  } else if (HasH && HandleText == NULL) {
    HII(STR_GEN_NO_VALUE, Me, u"-h");
    Status = SHELL_INVALID_PARAMETER;
  } else if ((UINTN)HasT + HasH + HasS + HasA > 1) {
    HII(STR_SMBIOSVIEW_TOO_MANY, Me);
    Status = SHELL_INVALID_PARAMETER;
  } else if (HasT && !SmbiosParseValue(TypeText, MAX_UINT8, &Value)) {
    HII(STR_GEN_PARAM_INV, Me, TypeText);
    Status = SHELL_INVALID_PARAMETER;
  } else if (HasH && !SmbiosParseValue(HandleText, MAX_UINT16, &Value)) {
    HII(STR_GEN_PARAM_INV, Me, HandleText);
    Status = SHELL_INVALID_PARAMETER;
  }
  // Package is released on each way out from here on.
  if (Status != SHELL_SUCCESS) {
    ShellArgsFree(Package);
    return Status;
  }
  if (HasT) {
    // The same text and limit passed in the checks above, so the result needs no second test, and
    // the casts to the narrower fields lose nothing.
    SmbiosParseValue(TypeText, MAX_UINT8, &Value);
    Query.Type = (UINT8)Value;
  }
  if (HasH) {
    SmbiosParseValue(HandleText, MAX_UINT16, &Value);
    Query.HandleGiven = TRUE;
    Query.Handle = (UINT16)Value;
  }
  Query.Statistics = HasS;
  VOID *Entry2 = NULL;
  VOID *Entry3 = NULL;
  // A table that is registered with a NULL address counts as absent.
  const BOOLEAN Found2 = !EFI_ERROR(FindConfigurationTable(&gEfiSmbiosTableGuid, &Entry2)) && Entry2 != NULL;
  const BOOLEAN Found3 = !EFI_ERROR(FindConfigurationTable(&gEfiSmbios3TableGuid, &Entry3)) && Entry3 != NULL;
  if (!Found2 && !Found3) {
    HII(STR_SMBIOSVIEW_CANNOT_GET_TABLE);
    ShellArgsFree(Package);
    return SHELL_NOT_FOUND;
  }
  // Set only once a table has been found, so a run that finds none leaves the mode as it was. It
  // must come before the views, which read it for the banner and for each structure.
  if (HasA) {
    mSmbiosDisplayMode = SHOW_ALL;
  }
  if (Found2) {
    Status = SmbiosView2(Entry2, Query);
  }
  // The second table is listed only if the first was absent or went through. A damaged first table
  // or a break ends the command with that status.
  if (Found3 && Status == SHELL_SUCCESS) {
    Status = SmbiosView3(Entry3, Query);
  }
  ShellArgsFree(Package);
  return Status;
}
