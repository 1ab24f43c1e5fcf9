// Type 15, the system event log: the structure's fields, its supported
// descriptors and, for a memory-mapped log, the header and every record,
// copied out of memory through the memory-access layer first.
#include "SmbiosFields.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/PhysicalMemoryLib.h>
#include <Library/ShellOutputLib.h>

namespace {

// Prints a system event log structure and, when the log is memory-mapped, the log itself.
// SmbiosShowEventLog prints the fields and descriptors, then works out from them where the header
// and the records lie. ShowLogHeader and ShowRecords each copy their bytes with PhysicalMemoryRead
// before decoding, and a failed read ends only that part with a message. ShowRecords walks the
// copy record by record and leaves the variable data after the timestamp to ShowRecordData.
VOID ShowLogHeader(UINT64 Address) {
  UINT8 Header[16];
  if (EFI_ERROR(PhysicalMemoryRead(Address, Header, sizeof(Header)))) {
    ShellPrintAt(-1, -1, u"The log header at 0x%lx cannot be read\r\n", Address);
    return;
  }
  SmbiosPut(u"System Event Log Header Type1 Format:\r\n");
  ShellPrintAt(-1, -1, u"OEM Reserved:\r\n0x%x 0x%x 0x%x 0x%x 0x%x\r\n", (UINTN)Header[0], (UINTN)Header[1],
               (UINTN)Header[2], (UINTN)Header[3], (UINTN)Header[4]);
  ShellPrintAt(-1, -1, u"Multiple Event Time Window: 0x%x\r\n", (UINTN)Header[5]);
  ShellPrintAt(-1, -1, u"Multiple Event Count Increment: 0x%x\r\n", (UINTN)Header[6]);
  ShellPrintAt(-1, -1, u"Pre-boot Event Log Reset - CMOS Address: 0x%x\r\n", (UINTN)Header[7]);
  ShellPrintAt(-1, -1, u"Pre-boot Event Log Reset - CMOS Bit Index: 0x%x\r\n", (UINTN)Header[8]);
  ShellPrintAt(-1, -1, u"CMOS Checksum - Starting Offset: 0x%x\r\n", (UINTN)Header[9]);
  ShellPrintAt(-1, -1, u"CMOS Checksum - Byte Count: 0x%x\r\n", (UINTN)Header[10]);
  ShellPrintAt(-1, -1, u"Reserved: 0x%x 0x%x 0x%x\r\n", (UINTN)Header[12], (UINTN)Header[13], (UINTN)Header[14]);
  ShellPrintAt(-1, -1, u"HeaderRevision: 0x%x\r\n", (UINTN)Header[15]);
}

VOID ShowRecordData(const ByteReader &Record, UINTN Length) {
  // The caller must pass a record longer than 8 bytes, because the format byte sits right after
  // the 8-byte head and is read without a check.
  const UINT8 Format = Record.Le8(8);
  SmbiosShowValue(u"Event Log Variable Data Format Types: ", SMBIOS_ROWS(kSmbiosEventLogDataFormats), Format);
  // Each field is shown only when the record holds it.
  const ByteReader Data = Record.Sub(0, Length);
  switch (Format) {
    case 0:
      SmbiosPut(u"No standard format data is available\r\n");
      break;
    case 1:
    // Both formats have the handle at 9, and format 3 adds a counter after it at 0x0B. A format 3
    // record of 12 bytes shows the handle, which ends at 11, but not the counter, which would end
    // at 15.
    case 3:
      SmbiosPut(u"SMBIOS structure associated with the hardware element that failed\r\n");
      if (Data.Contains(9, 2)) ShellPrintAt(-1, -1, u"Structure handle = 0x%x\r\n", (UINTN)Data.Le16(9));
      if (Format == 3 && Data.Contains(0x0B, 4)) ShellPrintAt(-1, -1, u"multiple-event counter: 0x%x\r\n", (UINTN)Data.Le32(0x0B));
      break;
    case 2:
      if (Data.Contains(9, 4)) ShellPrintAt(-1, -1, u"multiple-event counter: 0x%x\r\n", (UINTN)Data.Le32(9));
      break;
    case 4:
      // The two bitmaps are checked separately, so a record of 13 to 16 bytes still shows the
      // first.
      if (Data.Contains(9, 4)) {
        SmbiosPut(u"POST Results Bitmap - First DWORD:\r\n");
        SmbiosShowFlags(SMBIOS_ROWS(kSmbiosPostResults1), Data.Le32(9));
      }
      if (Data.Contains(0x0D, 4)) {
        SmbiosPut(u"POST Results Bitmap - Second DWORD:\r\n");
        SmbiosShowFlags(SMBIOS_ROWS(kSmbiosPostResults2), Data.Le32(0x0D));
      }
      break;
    case 5:
    // Format 6 is format 5 with a counter following the four-byte type.
    case 6:
      if (Data.Contains(9, 4)) SmbiosShowSystemMgmtType(Data.Le32(9));
      if (Format == 6 && Data.Contains(0x0D, 4)) ShellPrintAt(-1, -1, u"multiple-event counter: 0x%x\r\n", (UINTN)Data.Le32(0x0D));
      break;
    default:
      // Formats 7 to 0x7F get the first text, 0x80 and above the second.
      SmbiosPut(Format < 0x80 ? u"Unused, available for assignment by this specification\r\n"
                              : u"Available for system- and OEM-specific assignments\r\n");
      break;
  }
}

VOID ShowRecords(UINT64 First, UINTN Limit) {
  if (Limit == 0) {
    return;
  }
  // The whole area is copied in one go, so the walk below reads only this buffer. Each return
  // after this point has to free it.
  UINT8 *Copy = static_cast<UINT8 *>(PoolAlloc(Limit));
  if (Copy == NULL) {
    SmbiosPut(u"The log records cannot be held: out of memory\r\n");
    return;
  }
  if (EFI_ERROR(PhysicalMemoryRead(First, Copy, Limit))) {
    ShellPrintAt(-1, -1, u"The log records at 0x%lx (%d bytes) cannot be read\r\n", First, Limit);
    PoolFree(Copy);
    return;
  }
  const ByteReader Log(Copy, Limit);
  UINTN Consumed = 0;
  // A type byte of 0xFF marks the end of the log; without one the walk stops at the end of the
  // area.
  while (Consumed < Limit && Log.Le8(Consumed) != 0xFF) {
    // Bit 7 of the length byte is the read flag, so 0x88 means 8 bytes, already read. When only
    // one byte is left there is no length byte, and the 0 used instead ends the walk just below.
    const UINTN Length = Log.Contains(Consumed, 2) ? (Log.Le8(Consumed + 1) & 0x7F) : 0;
    // A record shorter than its own head would never move the walk on, and
    // one that runs past the log area is not the log's.
    if (Length < 2) {
      ShellPrintAt(-1, -1, u"Log record at offset 0x%x has length %d; the log ends here\r\n", Consumed, Length);
      break;
    }
    if (!Log.Contains(Consumed, Length)) {
      ShellPrintAt(-1, -1, u"Log record at offset 0x%x does not fit in the log area; the log ends here\r\n", Consumed);
      break;
    }
    const ByteReader Record = Log.Sub(Consumed, Length);
    SmbiosShowValue(u"System Event Log Type: ", SMBIOS_ROWS(kSmbiosEventLogTypes), Record.Le8(0));
    SmbiosPut(u"Log Header Len: ");
    ShellPrintAt(-1, -1, u" %d\r\n", Length);
    SmbiosPut((Record.Le8(1) & 0x80) ? u"This record has been read\r\n" : u"This record has not been read\r\n");
    // Moves on before the remaining checks, because the continue statements below would otherwise
    // meet the same record for ever.
    Consumed += Length;
    // The date and time take bytes 2 to 7, so a shorter record shows only its type, length and
    // read flag.
    if (Length < 8) {
      continue;
    }
    SmbiosPut(u"Date/Time: ");
    const UINT8 Year = Record.Le8(2);
    // The year is in BCD and the century is chosen from it: 0x24 prints as 2024 and 0x98 as 1998.
    // Above 0x99 the rest of the record is skipped, variable data included.
    if (Year <= 0x79) {
      SmbiosPut(u"20");
    } else if (Year <= 0x99) {
      SmbiosPut(u"19");
    } else {
      SmbiosPut(u"error");
      continue;
    }
    // Printing in hex shows BCD digits directly, so a byte of 0x12 appears as 12.
    ShellPrintAt(-1, -1, u"%02x/%02x/%02x, %x:%x:%x\r\n", (UINTN)Year, (UINTN)Record.Le8(3), (UINTN)Record.Le8(4),
                 (UINTN)Record.Le8(5), (UINTN)Record.Le8(6), (UINTN)Record.Le8(7));
    if (Length > 8) {
      ShowRecordData(Record, Length);
    }
  }
  PoolFree(Copy);
}

}  // namespace

EFI_STATUS SmbiosShowEventLog(const SmbiosFields &F) {
  F.Hex("LogAreaLength", 0x04, 2);
  F.Hex("LogHeaderStartOffset", 0x06, 2);
  F.Hex("LogDataStartOffset", 0x08, 2);
  // Asking for zero bytes at 0x17 tests only that the formatted area reaches that far. The fixed
  // fields read below end at 0x16, so a shorter structure stops after its three offsets and
  // lengths.
  if (!F.Has(0x17, 0)) {
    return EFI_SUCCESS;
  }
  const UINT8 Method = F.U8(0x0A);
  SmbiosPut(u"Access method: ");
  static const CHAR16 *const kMethods[] = {u"Indexed I/O: 1 8-bit index port, 1 8-bit data port\r\n",
                                           u"Indexed I/O: 2 8-bit index ports, 1 8-bit data port\r\n",
                                           u"Indexed I/O: 1 16-bit index port, 1 8-bit data port\r\n",
                                           u"Memory-mapped physical 32-bit address\r\n",
                                           u"Available via General-Purpose NonVolatile Data functions\r\n"};
  // The bound on the index comes first: 0 to 4 name a method, 5 to 0x7F are unassigned and the
  // rest belong to the vendor.
  SmbiosPut(Method < 5 ? kMethods[Method]
                       : Method < 0x80 ? u"Available for future assignment via this specification\r\n"
                                       : u"BIOS Vendor/OEM-specific \r\n");
  F.Hex("AccessMethodAddress", 0x10, 4);
  const UINT8 Status = F.U8(0x0B);
  SmbiosPut(u"Log Status: ");
  if (Status & 1) SmbiosPut(u"Log area valid\r\n");
  SmbiosPut((Status & 2) ? u"Log area full\r\n" : u"Log area not full\r\n");
  // Bits 0 and 1 have their own lines, so only bits 2 to 7 are reported. A status of 0x05 prints
  // valid, not full and reserved 0x4.
  if (Status & 0xFC) ShellPrintAt(-1, -1, u"Reserved bits not zero - 0x%x\r\n", (UINTN)(Status & 0xFC));
  F.Hex("LogChangeToken", 0x0C, 4);
  const UINT8 HeaderFormat = F.U8(0x14);
  SmbiosPut(u"Log Header Format: \r\n");
  SmbiosPut(HeaderFormat == 0   ? u"No Header\r\n"
            : HeaderFormat == 1 ? u"Type 1 log header\r\n"
            : HeaderFormat < 0x80 ? u"Available for future\r\n"
                                  : u"BIOS Vendor/OEM-specific format\r\n");
  F.Hex("NumberOfSupportedLogTypeDescriptors", 0x15, 1);
  F.Hex("LengthOfLogTypeDescriptor", 0x16, 1);
  const UINTN Descriptors = F.U8(0x15);
  // With no descriptors the listing ends here, before the access method is looked at, so neither
  // log header nor records follow.
  if (Descriptors == 0) {
    return EFI_SUCCESS;
  }
  // Only the descriptors that lie inside the formatted area.
  for (UINTN I = 1; I <= Descriptors && F.Has(0x17 + 2 * (I - 1), 2); I++) {
    const UINTN At = 0x17 + 2 * (I - 1);
    ShellPrintAt(-1, -1, u"Supported Event Log Type Descriptors %d:\r\n", I);
    SmbiosShowValue(u"System Event Log Type: ", SMBIOS_ROWS(kSmbiosEventLogTypes), F.U8(At));
    SmbiosShowValue(u"Event Log Variable Data Format Types: ", SMBIOS_ROWS(kSmbiosEventLogDataFormats), F.U8(At + 1));
  }
  // Only for method 3 is the address field a physical address that can be read below.
  if (Method != 3) {
    ShellPrintAt(-1, -1, u"Access Method %d has not supported\r\n", (UINTN)Method);
    return EFI_UNSUPPORTED;
  }
  // Widened to 64 bits, so adding the 16-bit offsets below cannot wrap.
  const UINT64 Base = F.U32(0x10);
  // Address 0 is how a table says it has no log area; reading there would
  // show whatever lies at the bottom of memory.
  if (Base == 0) {
    SmbiosPut(u"The log area address is 0: there is no log to show\r\n");
    return EFI_SUCCESS;
  }
  const UINT16 HeaderStart = F.U16(0x06), AreaLength = F.U16(0x04), DataStart = F.U16(0x08);
  SmbiosPut(u"\r\nLog Header: ");
  if (HeaderFormat == 0) {
    SmbiosPut(u"No Header\r\n");
  } else if (HeaderFormat == 1) {
    SmbiosPut(u"Type 1 log header\r\n");
    // The header offset is relative to the log's base address, as is the data offset used for the
    // records.
    ShowLogHeader(Base + HeaderStart);
  } else {
    SmbiosPut(HeaderFormat < 0x80 ? u"Available for future assignment via this specification\r\n"
                                  : u"BIOS Vendor/OEM-specific format\r\n");
  }
  SmbiosPut(u"\r\nSystem Event Log records:\r\n");
  // The records lie between the data start and the end of the log area; an
  // area that ends before its data starts holds none (it does not wrap).
  const INT64 Limit = (INT64)HeaderStart + AreaLength - DataStart;
  // With header start 0, area length 0x100 and data start 0x10, Limit is 0xF0 bytes. A data start
  // of 0x200 makes it -0x100, which the signed type keeps negative, so nothing is read.
  if (Limit > 0) {
    ShowRecords(Base + DataStart, (UINTN)Limit);
  }
  return EFI_SUCCESS;
}
