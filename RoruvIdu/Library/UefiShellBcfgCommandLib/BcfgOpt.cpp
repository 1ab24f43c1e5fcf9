// bcfg driver|boot -opt # [file | "data" | keydata scancode char ...]:
// an option's optional data from a file or a text, or a Key#### hot key
// for a boot option.
//
//   EFI_KEY_OPTION (Key####), little-endian, packed
//   +0  KeyData        u32  bits 0-7 revision, 8 shift, 9 control, 10 alt,
//                           11 logo, 12 menu, 13 SysReq, 30-31 key count
//   +4  BootOptionCrc  u32  CRC-32 of the Boot#### data, 0 when unreadable
//   +8  BootOption     u16
//   +10 keys           key count x {ScanCode u16, UnicodeChar u16}
#include "BcfgInternal.h"

#include <Guid/Guids.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Handles -opt, whose value starts with a place in the order list. BcfgAddOptional reads that
// index and looks at the rest: quoted text is a file if such a path exists and otherwise the data
// itself, an unquoted word without blanks must be a file, and anything with blanks is a hot key.
// File and text both end in BcfgReplaceOptional, which rewrites the option with new trailing data,
// while BcfgHotKey writes a separate Key#### variable. The index is checked once at the start, and
// the helpers use it unchecked.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Offset of the first key: 4 bytes of key data, 4 of CRC and 2 of option number.
constexpr UINTN kKeyOptionHeaderSize = 10;

BOOLEAN IsBlank(CHAR16 C) { return C == u' ' || C == u'\t'; }

const CHAR16 *SkipBlanks(const CHAR16 *Text) {
  while (IsBlank(*Text)) Text++;
  return Text;
}

// A number at *Cursor up to a blank or the end: hexadecimal after "0x"
// (or always, with Hex), else decimal; at most Max. The cursor moves past
// it on success.
BOOLEAN ReadNumber(const CHAR16 *&Cursor, BOOLEAN Hex, UINT64 Max, UINT64 *Value) {
  const CHAR16 *At = Cursor;
  UINT64 Base = Hex ? 16 : 10;
  // The prefix wins over Hex, so "0x1F" is 31 either way, while a plain "10" is 16 with Hex and 10
  // without.
  if (At[0] == u'0' && (At[1] == u'x' || At[1] == u'X')) {
    Base = 16;
    At += 2;
  }
  UINT64 Number = 0;
  UINTN Digits = 0;
  for (; *At != 0 && !IsBlank(*At); At++, Digits++) {
    UINT64 Digit = 0;
    if (*At >= u'0' && *At <= u'9') {
      Digit = *At - u'0';
    } else if (Base == 16 && *At >= u'a' && *At <= u'f') {
      Digit = *At - u'a' + 10;
    } else if (Base == 16 && *At >= u'A' && *At <= u'F') {
      Digit = *At - u'A' + 10;
    } else {
      return FALSE;
    }
    // Tests before multiplying, so Number cannot wrap. With Max 65535 in decimal, "65536" arrives
    // at 6553 with digit 6; (65535 - 6) / 10 is 6552, so it is refused. For "65535" the limit is
    // 6553 and it passes.
    if (Number > (Max - Digit) / Base) {
      return FALSE;
    }
    Number = Number * Base + Digit;
  }
  // Refuses an empty word and a bare "0x".
  if (Digits == 0) {
    return FALSE;
  }
  *Value = Number;
  Cursor = At;
  return TRUE;
}

// Writes the low byte first whatever the alignment of To: 0x1234 with Width 2 becomes 34 12.
VOID PutLe(UINT8 *To, UINT64 Value, UINTN Width) {
  for (UINTN I = 0; I < Width; I++) To[I] = (UINT8)(Value >> (8 * I));
}

SHELL_STATUS BcfgHotKey(const BcfgRequest &Request, UINT16 Index, const CHAR16 *Rest) {
  if (Request.Target != BcfgTarget::Boot) {
    BcfgPrint(STR_BCFG_HOTKEY_BOOT);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Cursor = Rest;
  UINT64 KeyData = 0;
  // A blank must follow the key data, which also refuses a number that runs up to the end of the
  // text.
  if (!ReadNumber(Cursor, FALSE, MAX_UINT32, &KeyData) || !IsBlank(*Cursor)) {
    BcfgPrint(STR_BCFG_GEN_PARAM_INV, Rest);
    return SHELL_INVALID_PARAMETER;
  }
  // The top two bits hold the count, so there are at most three keys: 0x40000000 means one key and
  // a record of 14 bytes.
  const UINTN KeyCount = (UINTN)(KeyData >> 30) & 3;
  const UINTN Size = kKeyOptionHeaderSize + 4 * KeyCount;
  PoolPtr<UINT8> Record((UINT8 *)PoolAllocZero(Size));
  if (Record.Get() == NULL) {
    BcfgPrint(STR_BCFG_GEN_OUT_MEM);
    return SHELL_OUT_OF_RESOURCES;
  }
  PutLe(Record.Get(), KeyData, 4);
  for (UINTN Key = 0; Key < KeyCount; Key++) {
    Cursor = SkipBlanks(Cursor);
    const CHAR16 *At = Cursor;
    UINT64 ScanCode = 0;
    UINT64 Character = 0;
    // The scan code must be followed by a blank because its character comes next; the character
    // itself may end the text. At keeps the start of the word for the message.
    if (!ReadNumber(Cursor, FALSE, MAX_UINT16, &ScanCode) || !IsBlank(*Cursor)) {
      BcfgPrint(STR_BCFG_GEN_PARAM_INV, At);
      return SHELL_INVALID_PARAMETER;
    }
    Cursor = SkipBlanks(Cursor);
    At = Cursor;
    if (!ReadNumber(Cursor, FALSE, MAX_UINT16, &Character)) {
      BcfgPrint(STR_BCFG_GEN_PARAM_INV, At);
      return SHELL_INVALID_PARAMETER;
    }
    // Each key takes four bytes: the second key has its scan code at offset 14 and its character
    // at 16.
    PutLe(Record.Get() + kKeyOptionHeaderSize + 4 * Key, ScanCode, 2);
    PutLe(Record.Get() + kKeyOptionHeaderSize + 4 * Key + 2, Character, 2);
  }
  const UINT16 BootOption = Request.Order[Index];
  CHAR16 BootName[LOAD_OPTION_NAME_LENGTH];
  BmLoadOptionName(LoadOptionTypeBoot, BootOption, BootName);
  UINT32 Crc = 0;
  PoolPtr<UINT8> Boot;
  UINTN BootSize = 0;
  // The CRC covers the whole stored variable, so it no longer matches once the boot option is
  // changed. A failed read is not an error here and leaves 0.
  if (!EFI_ERROR(ReadGlobalVariableAlloc(BootName, (VOID **)Boot.Out(), &BootSize)) && Boot.Get() != NULL) {
    if (EFI_ERROR(gBS->CalculateCrc32(Boot.Get(), BootSize, &Crc))) {
      Crc = 0;
    }
  }
  PutLe(Record.Get() + 4, Crc, 4);
  PutLe(Record.Get() + 8, BootOption, 2);
  // Takes the lowest free number. The counter is wider than 16 bits so that it can pass 0xFFFF and
  // end the loop.
  for (UINTN Number = 0; Number <= 0xFFFF; Number++) {
    CHAR16 Name[8] = u"Key";
    static const CHAR16 kDigits[] = u"0123456789ABCDEF";
    // Four upper-case digits, highest first: 0x01AF gives Key01AF.
    for (UINTN D = 0; D < 4; D++) Name[3 + D] = kDigits[(Number >> (12 - 4 * D)) & 0xF];
    Name[7] = 0;
    UINTN Probe = 0;
    UINT32 Attributes = 0;
    // Probes with no buffer, so an existing variable answers with an error too. Only EFI_NOT_FOUND
    // marks a free name; any other status counts as taken, so no existing key is overwritten.
    if (gRT->GetVariable(Name, (EFI_GUID *)&gEfiGlobalVariableGuid, &Attributes, &Probe, NULL) != EFI_NOT_FOUND) {
      continue;
    }
    if (EFI_ERROR(gRT->SetVariable(Name, (EFI_GUID *)&gEfiGlobalVariableGuid, kNvBsRt, Size, Record.Get()))) {
      BcfgPrint(STR_BCFG_SET_FAIL, Name);
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  BcfgPrint(STR_BCFG_KEYS_USED);
  return SHELL_INVALID_PARAMETER;
}

// Replaces the optional data of the option at Index with Size bytes.
SHELL_STATUS BcfgReplaceOptional(const BcfgRequest &Request, UINT16 Index, const VOID *Data, UINTN Size) {
  CHAR16 Name[LOAD_OPTION_NAME_LENGTH];
  BmLoadOptionName(BcfgOptionType(Request.Target), Request.Order[Index], Name);
  PoolPtr<UINT8> Old;
  UINTN OldSize = 0;
  if (EFI_ERROR(ReadGlobalVariableAlloc(Name, (VOID **)Old.Out(), &OldSize)) || Old.Get() == NULL) {
    BcfgPrint(STR_BCFG_SET_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  // The kept part is measured by the checked layout, never by the
  // variable's own unchecked lengths.
  BM_LOAD_OPTION_LAYOUT Layout;
  if (!BmLoadOptionValidate(Old.Get(), OldSize, &Layout)) {
    BcfgPrint(STR_BCFG_VAR_CORRUPT, Name);
    return SHELL_INVALID_PARAMETER;
  }
  // Everything before the optional data, including the description and path, is carried over byte
  // for byte.
  const UINTN Kept = Layout.OptionalDataOffset;
  if (Size > MAX_UINTN - Kept) {
    BcfgPrint(STR_BCFG_SET_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  PoolPtr<UINT8> New((UINT8 *)PoolAlloc(Kept + Size));
  if (New.Get() == NULL) {
    BcfgPrint(STR_BCFG_SET_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  MemCopy(New.Get(), Old.Get(), Kept);
  // With Size 0 nothing is appended, so the option keeps its other parts and loses its optional
  // data.
  if (Size != 0) MemCopy(New.Get() + Kept, Data, Size);
  // The new value is complete before this one write, so any failure above leaves the stored option
  // as it was.
  if (EFI_ERROR(gRT->SetVariable(Name, (EFI_GUID *)&gEfiGlobalVariableGuid, kNvBsRt, Kept + Size, New.Get()))) {
    BcfgPrint(STR_BCFG_SET_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS BcfgOptionalFromFile(const BcfgRequest &Request, UINT16 Index, const CHAR16 *File) {
  CHAR16 Name[LOAD_OPTION_NAME_LENGTH];
  BmLoadOptionName(BcfgOptionType(Request.Target), Request.Order[Index], Name);
  SHELL_FILE_HANDLE Handle = NULL;
  if (EFI_ERROR(ShellOpenPath(File, &Handle, EFI_FILE_MODE_READ))) {
    BcfgPrint(STR_BCFG_SET_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 FileSize = 0;
  EFI_STATUS Status = ShellHandleSize(Handle, &FileSize);
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  // The limit leaves room for the extra byte, so Size + 1 cannot wrap to 0. That byte also makes
  // the request for an empty file nonzero.
  if (!EFI_ERROR(Status) && FileSize <= MAX_UINTN - 1) {
    Size = (UINTN)FileSize;
    Data.Reset((UINT8 *)PoolAllocZero(Size + 1));
    if (Data.Get() == NULL) {
      ShellHandleClose(&Handle);
      BcfgPrint(STR_BCFG_GEN_OUT_MEM);
      return SHELL_OUT_OF_RESOURCES;
    }
    UINTN Read = Size;
    Status = ShellHandleRead(Handle, &Read, Data.Get());
    // A short read is a failure; otherwise the zeroed rest of the buffer would be stored as if it
    // were file content.
    if (!EFI_ERROR(Status) && Read != Size) {
      Status = EFI_DEVICE_ERROR;
    }
  } else if (!EFI_ERROR(Status)) {
    Status = EFI_BAD_BUFFER_SIZE;
  }
  ShellHandleClose(&Handle);
  if (EFI_ERROR(Status)) {
    BcfgPrint(STR_BCFG_SET_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  return BcfgReplaceOptional(Request, Index, Data.Get(), Size);
}

}  // namespace

SHELL_STATUS BcfgAddOptional(const BcfgRequest &Request, UINTN OrderCount) {
  const CHAR16 *Cursor = SkipBlanks(Request.OptData);
  UINT64 Index = 0;
  // The index is a hexadecimal place in the order, not the option's own number: "10" is the
  // seventeenth entry. The 16-bit limit keeps the later casts exact, and the blank ensures the
  // index is set apart from what follows.
  if (!ReadNumber(Cursor, TRUE, MAX_UINT16, &Index) || !IsBlank(*Cursor) || Index >= OrderCount) {
    BcfgPrint(STR_BCFG_GEN_PARAM_INV, u"Option Index");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Rest = SkipBlanks(Cursor);
  if (*Rest == u'"') {
    const UINTN Length = StrLen(Rest);
    const CHAR16 *Close = Rest + 1;
    while (*Close != 0 && *Close != u'"') Close++;
    // The first closing quote must be the last character, so text after it, even a blank, is
    // refused, as is a lone opening quote.
    if (*Close != u'"' || Close != Rest + Length - 1) {
      BcfgPrint(STR_BCFG_GEN_PARAM_INV, Rest);
      return SHELL_INVALID_PARAMETER;
    }
    const UINTN TextLength = Length - 2;
    PoolPtr<CHAR16> Text((CHAR16 *)PoolAllocZero((TextLength + 1) * sizeof(CHAR16)));
    if (Text.Get() == NULL) {
      BcfgPrint(STR_BCFG_OUT_MEM);
      return SHELL_OUT_OF_RESOURCES;
    }
    MemCopy(Text.Get(), Rest + 1, TextLength * sizeof(CHAR16));
    // An existing path takes precedence over literal text. Otherwise the text is stored with its
    // terminator, so "abc" becomes 8 bytes.
    if (!EFI_ERROR(ShellPathExists(Text.Get()))) {
      return BcfgOptionalFromFile(Request, (UINT16)Index, Text.Get());
    }
    return BcfgReplaceOptional(Request, (UINT16)Index, Text.Get(), (TextLength + 1) * sizeof(CHAR16));
  }
  BOOLEAN HasBlank = FALSE;
  for (const CHAR16 *C = Rest; *C != 0; C++) HasBlank = HasBlank || IsBlank(*C);
  // Blanks alone tell a file from a hot key here, so a file name containing one has to be quoted.
  if (!HasBlank) {
    if (*Rest == 0 || EFI_ERROR(ShellPathExists(Rest))) {
      BcfgPrint(STR_BCFG_FILE_NF, Rest);
      return SHELL_INVALID_PARAMETER;
    }
    return BcfgOptionalFromFile(Request, (UINT16)Index, Rest);
  }
  return BcfgHotKey(Request, (UINT16)Index, Rest);
}
