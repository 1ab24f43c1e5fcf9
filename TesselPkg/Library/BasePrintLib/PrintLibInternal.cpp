// The format engine behind every formatted output of the system.
//
// The engine allocates nothing and keeps no state between calls: %g, %t and
// %r format their text with a nested call into a buffer on the stack.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>
#include <Uefi.h>

#include "PrintLibInternal.h"

namespace {

// Walks a format string once, copying plain characters and expanding conversions, either into a
// bounded buffer or into a count. PrintFormatCore checks its input, sets up a PrintOutput and
// loops; PrintConversion parses one conversion into a PrintSpec, takes its arguments from the
// shared list and hands the value to a text or number emitter. The emitters write through
// PrintOutput, which stops at the terminator's place, so they need no bounds checks of their own.
// PrintConversion and PrintEmitLineEnd leave the shared index on the last character they used,
// because the main loop then steps past it.
constexpr CHAR8 kPrintDigits[] = "0123456789ABCDEF";
constexpr UINTN kPrintMaxLength = 1000000;

// Sticks at MAX_UINTN, so huge widths cannot wrap a count round to a small length.
constexpr UINTN PrintSaturatingAdd(UINTN A, UINTN B) { return A > MAX_UINTN - B ? MAX_UINTN : A + B; }

// Index = the warning number, or 5 + the error number.
constexpr const CHAR8 *kStatusNames[] = {
    "Success",                   //  0
    "Warning Unknown Glyph",     //  1
    "Warning Delete Failure",    //  2
    "Warning Write Failure",     //  3
    "Warning Buffer Too Small",  //  4
    "Warning Stale Data",        //  5
    "Load Error",                //  error 1
    "Invalid Parameter",         //  2
    "Unsupported",               //  3
    "Bad Buffer Size",           //  4
    "Buffer Too Small",          //  5
    "Not Ready",                 //  6
    "Device Error",              //  7
    "Write Protected",           //  8
    "Out of Resources",          //  9
    "Volume Corrupt",            // 10
    "Volume Full",               // 11
    "No Media",                  // 12
    "Media changed",             // 13
    "Not Found",                 // 14
    "Access Denied",             // 15
    "No Response",               // 16
    "No mapping",                // 17
    "Time out",                  // 18
    "Not started",               // 19
    "Already started",           // 20
    "Aborted",                   // 21
    "ICMP Error",                // 22
    "TFTP Error",                // 23
    "Protocol Error",            // 24
    "Incompatible Version",      // 25
    "Security Violation",        // 26
    "CRC Error",                 // 27
    "End of Media",              // 28
    "Reserved (29)",             // 29
    "Reserved (30)",             // 30
    "End of File",               // 31
    "Invalid Language",          // 32
    "Compromised Data",          // 33
};
// One slot for success, 5 for warnings and 33 for errors. The two limits below must change
// together with the table, since PrintStatusName checks its index against them.
static_assert(ARRAY_SIZE(kStatusNames) == 39);
constexpr UINTN kLastWarning = 5;
constexpr UINTN kLastError = 33;

// The top bit of UINTN marks an error: error 14 maps to slot 5 + 14 = 19, "Not Found". NULL means
// the value has no name, which includes the error bit with number 0; %r then prints hexadecimal.
const CHAR8 *PrintStatusName(UINTN Status) {
  if ((Status & MAX_BIT) != 0) {
    UINTN Error = Status & ~(UINTN)MAX_BIT;
    return Error >= 1 && Error <= kLastError ? kStatusNames[kLastWarning + Error] : NULL;
  }
  return Status <= kLastWarning ? kStatusNames[Status] : NULL;
}

// Where the characters go. Capacity is the number of characters that may be
// written before the terminator's place.
struct PrintOutput {
  // The next free position when writing; it never passes End.
  UINT8 *Buffer;
  UINT8 *End;  // the terminator's place
  UINTN Increment;
  BOOLEAN CountOnly;
  // Kept up in counting mode; a writing run gets its length from how far Buffer has moved.
  UINTN Counted;

  // False in counting mode, so that a counting run walks the whole format.
  BOOLEAN Full() const { return !CountOnly && Buffer >= End; }

  VOID Put(CHAR16 Char) {
    if (CountOnly) {
      Counted = PrintSaturatingAdd(Counted, 1);
    } else if (Buffer < End) {
      Buffer = PrintFillChars(Buffer, End, 1, Char, Increment);
    }
  }

  // Count can be as large as MAX_UINTN: counting adds it in one step and writing stops at End.
  VOID Fill(UINTN Count, CHAR16 Char) {
    if (CountOnly) {
      Counted = PrintSaturatingAdd(Counted, Count);
    } else {
      Buffer = PrintFillChars(Buffer, End, Count, Char, Increment);
    }
  }

  // Count characters of Text, ASCII or wide.
  VOID Text(const VOID *Text, BOOLEAN Wide, UINTN Count) {
    if (CountOnly) {
      Counted = PrintSaturatingAdd(Counted, Count);
      return;
    }
    for (UINTN Index = 0; Index < Count && Buffer < End; Index++) {
      // Bytes are read as UINT8 so that 0xE9 widens to 0x00E9 and not to 0xFFE9.
      CHAR16 Char = Wide ? ((const CHAR16 *)Text)[Index] : (CHAR16)((const UINT8 *)Text)[Index];
      Buffer = PrintFillChars(Buffer, End, 1, Char, Increment);
    }
  }
};

// The format, one character at a time of its own width.
struct PrintFormat {
  const VOID *Format;
  BOOLEAN Wide;

  // Index must not pass the terminator, as nothing is checked here. PrintEmitLineEnd looks one
  // character ahead, but from a line-end character, so the terminator is the furthest it reads.
  CHAR16 At(UINTN Index) const {
    return Wide ? ((const CHAR16 *)Format)[Index] : (CHAR16)((const UINT8 *)Format)[Index];
  }
};

// What the parser gathers between '%' and the conversion letter. WidthPad and PrecisionGiven tell
// a width or precision of 0 from one that was not written.
struct PrintSpec {
  BOOLEAN LeftJustify = FALSE;
  BOOLEAN ShowSign = FALSE;
  BOOLEAN Blank = FALSE;
  BOOLEAN Comma = FALSE;
  BOOLEAN ZeroPad = FALSE;
  BOOLEAN WidthPad = FALSE;
  BOOLEAN PrecisionGiven = FALSE;
  BOOLEAN Long = FALSE;
  UINTN Width = 0;
  // One digit by default, so that 0 prints as "0"; "%.0d" makes this 0 and prints nothing for 0.
  UINTN Precision = 1;
};

// Reads the decimal number at Format[*Index], saturating, and leaves *Index
// on the first character after it.
UINTN PrintReadNumber(const PrintFormat &Format, UINTN *Index) {
  UINTN Value = 0;
  for (CHAR16 Char = Format.At(*Index); Char >= u'0' && Char <= u'9'; Char = Format.At(*Index)) {
    UINTN Digit = (UINTN)(Char - u'0');
    // The test comes before the multiplication. Once Value is MAX_UINTN it fails the test for any
    // further digit, so it stays there while the digits are still consumed.
    Value = Value > (MAX_UINTN - Digit) / 10 ? MAX_UINTN : Value * 10 + Digit;
    (*Index)++;
  }
  return Value;
}

// Emits a text of Count characters with the conversion's width and precision
// padding (blanks for text).
VOID PrintEmitText(PrintOutput &Out, const PrintSpec &Spec, const VOID *Text, BOOLEAN Wide,
                   UINTN Count, UINTN Precision) {
  // Raising Precision to Count keeps the subtractions below from wrapping. "ab" with "%8.5a" gets
  // 8 - 5 = 3 blanks for the width, 5 - 2 = 3 for the precision, then the text.
  if (Precision < Count) {
    Precision = Count;
  }
  if (Spec.WidthPad && !Spec.LeftJustify && Spec.Width > Precision) {
    Out.Fill(Spec.Width - Precision, u' ');
  }
  Out.Fill(Precision - Count, u' ');
  Out.Text(Text, Wide, Count);
  if (Spec.WidthPad && Spec.LeftJustify && Spec.Width > Precision) {
    Out.Fill(Spec.Width - Precision, u' ');
  }
}

// A string argument: its length stops at the precision when one was given.
VOID PrintEmitString(PrintOutput &Out, const PrintSpec &Spec, const VOID *String, BOOLEAN Wide) {
  // The limit also bounds the length scan, so a string printed with a precision needs no
  // terminator within that many characters.
  UINTN Limit = Spec.PrecisionGiven ? Spec.Precision : MAX_UINTN;
  UINTN Count = Wide ? StrnLenS((const CHAR16 *)String, Limit)
                     : AsciiStrnLenS((const CHAR8 *)String, Limit);
  PrintEmitText(Out, Spec, String, Wide, Count, Spec.PrecisionGiven ? Spec.Precision : 0);
}

enum class PrintNumberKind { Signed, Unsigned, Hex, Pointer };

// Spec is a copy because the rules below rewrite its fields. Sign, digits and commas must be
// settled before the padding, which is worked out from the final Count.
VOID PrintEmitNumber(PrintOutput &Out, PrintSpec Spec, PrintNumberKind Kind, UINT64 Value) {
  CHAR16 Sign = 0;
  if (Kind == PrintNumberKind::Signed && (INT64)Value < 0) {
    Sign = u'-';
    // Unsigned negation turns INT64_MIN into 2^63 without overflow.
    Value = 0 - Value;
  } else if (Spec.ShowSign && Kind != PrintNumberKind::Unsigned && Kind != PrintNumberKind::Pointer) {
    Sign = u'+';
  } else if (Spec.Blank && Kind != PrintNumberKind::Pointer) {
    Sign = u' ';
  }

  UINTN Radix = 10;
  if (Kind == PrintNumberKind::Hex || Kind == PrintNumberKind::Pointer) {
    Radix = 16;
    // Dropped before the comma rules below, so "%,04x" still pads with zeros.
    Spec.Comma = FALSE;
  }
  if (Spec.Comma) {
    // Grouped numbers ignore zero padding and a given precision: 1234 with "%,08d" is "   1,234".
    Spec.ZeroPad = FALSE;
    Spec.Precision = 1;
  }

  CHAR8 Digits[64];
  UINTN DigitCount = PrintDigitsReversed(Digits, Value, Radix);
  if (Value == 0 && Spec.Precision == 0) {
    DigitCount = 0;
  }
  UINTN Count = DigitCount;
  if (Spec.Comma && DigitCount > 0) {
    // 6 digits take 5 / 3 = 1 comma and 7 digits take 6 / 3 = 2.
    Count += (DigitCount - 1) / 3;
  }
  UINTN Precision = Spec.Precision;
  if (Sign != 0) {
    Count++;
    // The precision counts digits, so the sign adds a place: 7 with "%+.3d" has Precision 4 and
    // Count 2, which puts two zeros after the sign.
    Precision = PrintSaturatingAdd(Precision, 1);
  }
  if (Spec.ZeroPad && Spec.WidthPad && !Spec.PrecisionGiven && !Spec.LeftJustify) {
    // The width already includes the sign: -42 with "%05d" has Count 3 and gets 2 zeros, "-0042".
    Precision = Spec.Width;
  }
  if (Precision < Count) {
    Precision = Count;
  }

  if (Spec.WidthPad && !Spec.LeftJustify && Spec.Width > Precision) {
    Out.Fill(Spec.Width - Precision, u' ');
  }
  if (Sign != 0) {
    Out.Put(Sign);
  }
  Out.Fill(Precision - Count, u'0');
  for (UINTN Index = DigitCount; Index > 0 && !Out.Full(); Index--) {
    Out.Put((CHAR16)Digits[Index - 1]);
    // Index - 1 digits are still to come. For 1234567 a comma goes in when 6 and when 3 remain.
    if (Spec.Comma && Index > 1 && (Index - 1) % 3 == 0) {
      Out.Put(u',');
    }
  }
  if (Spec.WidthPad && Spec.LeftJustify && Spec.Width > Precision) {
    Out.Fill(Spec.Width - Precision, u' ');
  }
}

// Steps 6 and 7: "\r\n" and "\n\r" both come out as "\r\n"; Index is on the
// line-end character and is left on the last character consumed.
VOID PrintEmitLineEnd(PrintOutput &Out, const PrintFormat &Format, UINTN *Index) {
  CHAR16 Char = Format.At(*Index);
  // A lone '\r' stays as it is, while a lone '\n' gains a '\r' before it.
  if (Char == u'\r') {
    Out.Put(u'\r');
    if (Format.At(*Index + 1) == u'\n') {
      Out.Put(u'\n');
      (*Index)++;
    }
    return;
  }
  Out.Put(u'\r');
  Out.Put(u'\n');
  if (Format.At(*Index + 1) == u'\r') {
    (*Index)++;
  }
}

// One conversion; Index is on the character after '%' and is left on the
// last character of the conversion (or on the terminator).
VOID PrintConversion(PrintOutput &Out, const PrintFormat &Format, UINTN *Index, VA_LIST &Marker) {
  PrintSpec Spec;
  BOOLEAN AfterDot = FALSE;
  CHAR16 Char;
  // Flags, numbers and 'l' may come in any order. The first character that is none of them ends
  // the loop and is the conversion letter or the terminator.
  for (;;) {
    Char = Format.At(*Index);
    if (Char == u'.') {
      AfterDot = TRUE;
      Spec.PrecisionGiven = TRUE;
      Spec.Precision = 0;
    } else if (Char == u'-') {
      Spec.LeftJustify = TRUE;
    } else if (Char == u'+') {
      Spec.ShowSign = TRUE;
    } else if (Char == u' ') {
      Spec.Blank = TRUE;
    } else if (Char == u',') {
      Spec.Comma = TRUE;
    } else if (Char == u'L' || Char == u'l') {
      Spec.Long = TRUE;
    } else if (Char == u'*') {
      // Taken as unsigned: unlike in C, a negative width does not mean left justification but a
      // very large width.
      UINTN Value = VA_ARG(Marker, UINTN);
      if (AfterDot) {
        Spec.Precision = Value;
      } else {
        Spec.Width = Value;
        Spec.WidthPad = TRUE;
      }
    } else if (Char >= u'0' && Char <= u'9') {
      // PrintReadNumber takes the later digits, so just a leading 0 counts as the flag: "%08d" is
      // zero padding with width 8, "%10d" is width 10 alone.
      if (Char == u'0' && !AfterDot) {
        Spec.ZeroPad = TRUE;
      }
      UINTN Value = PrintReadNumber(Format, Index);
      if (AfterDot) {
        Spec.Precision = Value;
      } else {
        Spec.Width = Value;
        Spec.WidthPad = TRUE;
      }
      continue;  // PrintReadNumber already moved past the digits
    } else {
      break;
    }
    (*Index)++;
  }

  // Must outlive the nested call, because PrintEmitString reads the text of %g, %t and %r from it.
  CHAR8 ValueText[PRINT_VALUE_TEXT_SIZE];
  switch (Char) {
    case 0:
      // A '%' at the very end prints nothing; the walk stops at the
      // terminator.
      (*Index)--;
      return;
    case u'a': {
      const CHAR8 *String = VA_ARG(Marker, const CHAR8 *);
      PrintEmitString(Out, Spec, String != NULL ? String : "<null string>", FALSE);
      return;
    }
    case u's':
    case u'S': {
      const CHAR16 *String = VA_ARG(Marker, const CHAR16 *);
      if (String == NULL) {
        PrintEmitString(Out, Spec, "<null string>", FALSE);
      } else {
        PrintEmitString(Out, Spec, String, TRUE);
      }
      return;
    }
    case u'c': {
      CHAR16 Character = (CHAR16)(VA_ARG(Marker, UINTN) & 0xFFFF);
      PrintEmitText(Out, Spec, &Character, TRUE, 1, Spec.PrecisionGiven ? Spec.Precision : 0);
      return;
    }
    case u'd':
    case u'u':
    case u'x':
    case u'X': {
      UINT64 Value;
      if (Spec.Long) {
        // A UINT64 can fill two slots in a 32-bit build, so an 'l' that does not match the
        // argument also shifts the arguments after it.
        Value = VA_ARG(Marker, UINT64);
      } else {
        UINT32 Low = (UINT32)VA_ARG(Marker, UINTN);
        // Just the low 32 bits count without 'l': 0x80000000 is -2147483648 for %d and 2147483648
        // for %u.
        Value = Char == u'd' ? (UINT64)(INT64)(INT32)Low : (UINT64)Low;
      }
      PrintNumberKind Kind = Char == u'd'   ? PrintNumberKind::Signed
                             : Char == u'u' ? PrintNumberKind::Unsigned
                                            : PrintNumberKind::Hex;
      if (Char == u'X') {
        // Shows when a width is given: 255 is "00FF" with "%4X" and "  FF" with "%4x".
        Spec.ZeroPad = TRUE;
      }
      PrintEmitNumber(Out, Spec, Kind, Value);
      return;
    }
    case u'p': {
      // A pointer is one slot of the build's width.
      UINT64 Value = (UINT64)(UINTN)VA_ARG(Marker, VOID *);
      Spec.ZeroPad = TRUE;
      PrintEmitNumber(Out, Spec, PrintNumberKind::Pointer, Value);
      return;
    }
    case u'g': {
      const GUID *Guid = VA_ARG(Marker, const GUID *);
      const CHAR8 *Text = "<null guid>";
      if (Guid != NULL) {
        // The nested call has its own argument list, so Marker does not move. The casts to UINTN
        // match the slot that %x reads.
        PrintValueText(ValueText, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                       (UINTN)Guid->Data1, (UINTN)Guid->Data2, (UINTN)Guid->Data3,
                       (UINTN)Guid->Data4[0], (UINTN)Guid->Data4[1], (UINTN)Guid->Data4[2],
                       (UINTN)Guid->Data4[3], (UINTN)Guid->Data4[4], (UINTN)Guid->Data4[5],
                       (UINTN)Guid->Data4[6], (UINTN)Guid->Data4[7]);
        Text = ValueText;
      }
      PrintEmitString(Out, Spec, Text, FALSE);
      return;
    }
    case u't': {
      const EFI_TIME *Time = VA_ARG(Marker, const EFI_TIME *);
      const CHAR8 *Text = "<null time>";
      if (Time != NULL) {
        PrintValueText(ValueText, "%02d/%02d/%04d  %02d:%02d", (UINTN)Time->Month,
                       (UINTN)Time->Day, (UINTN)Time->Year, (UINTN)Time->Hour,
                       (UINTN)Time->Minute);
        Text = ValueText;
      }
      PrintEmitString(Out, Spec, Text, FALSE);
      return;
    }
    case u'r': {
      UINTN Status = VA_ARG(Marker, UINTN);
      const CHAR8 *Text = PrintStatusName(Status);
      if (Text == NULL) {
        // Without 'l' the low 32 bits are printed, so error 34 shows as "00000022" in a 64-bit
        // build.
        PrintValueText(ValueText, "%08X", Status);
        Text = ValueText;
      }
      PrintEmitString(Out, Spec, Text, FALSE);
      return;
    }
    case u'\r':
    case u'\n':
      PrintEmitLineEnd(Out, Format, Index);
      return;
    default:
      // An unknown letter prints as itself and takes no argument; "%%" becomes "%" this way.
      PrintEmitText(Out, Spec, &Char, TRUE, 1, Spec.PrecisionGiven ? Spec.Precision : 0);
      return;
  }
}

}  // namespace

// The loop runs at least once, so 0 gives the digit "0". 1234 in radix 10 is stored as "4321".
UINTN PrintDigitsReversed(CHAR8 *Buffer, UINT64 Value, UINTN Radix) {
  UINTN Count = 0;
  do {
    Buffer[Count++] = kPrintDigits[Value % Radix];
    Value /= Radix;
  } while (Value != 0);
  return Count;
}

// EndBuffer must lie a whole number of Increments from Buffer, or a second byte could land past
// it. With Increment 1 the high byte is dropped: 0x03C0 is written as 0xC0.
UINT8 *PrintFillChars(UINT8 *Buffer, UINT8 *EndBuffer, UINTN Count, CHAR16 Char, UINTN Increment) {
  for (UINTN Index = 0; Index < Count && Buffer < EndBuffer; Index++) {
    Buffer[0] = (UINT8)Char;
    if (Increment != 1) {
      Buffer[1] = (UINT8)(Char >> 8);
    }
    Buffer += Increment;
  }
  return Buffer;
}

// BufferSize is in characters, terminator included, and the result leaves the terminator out. A
// failed check returns 0 with Buffer untouched.
UINTN EFIAPI PrintFormatCore(VOID *Buffer, UINTN BufferSize, UINTN Flags, const VOID *Format,
                             VA_LIST Marker) {
  BOOLEAN CountOnly = (Flags & PRINT_FLAG_COUNT_ONLY) != 0;
  BOOLEAN WideOutput = (Flags & PRINT_FLAG_OUTPUT_WIDE) != 0;
  BOOLEAN WideFormat = (Flags & PRINT_FLAG_FORMAT_WIDE) != 0;

  if (BufferSize != 0 && !CountOnly && Buffer == NULL) {
    ASSERT_TEXT(FALSE, "(Buffer != ((void *) 0))");
    return 0;
  }
  if ((BufferSize != 0 || CountOnly) && Format == NULL) {
    ASSERT_TEXT(FALSE, "(Format != ((void *) 0))");
    return 0;
  }
  // Applies to counting too. It also keeps (BufferSize - 1) * Increment from overflowing further
  // down.
  if (BufferSize > kPrintMaxLength) {
    if (WideOutput) {
      ASSERT_TEXT(FALSE, "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))");
    } else {
      ASSERT_TEXT(FALSE, "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))");
    }
    return 0;
  }
  if (Format == NULL) {
    // Only a zero-sized buffer gets here: nothing to produce.
    return 0;
  }
  // Looking one character past the limit tells a format of exactly 1000000 from a longer one
  // without a scan to a distant end.
  UINTN FormatLength = WideFormat ? StrnLenS((const CHAR16 *)Format, kPrintMaxLength + 1)
                                   : AsciiStrnLenS((const CHAR8 *)Format, kPrintMaxLength + 1);
  if (FormatLength > kPrintMaxLength) {
    if (WideFormat) {
      ASSERT_TEXT(FALSE,
                  "(StrnLenS ((CHAR16 *)Format, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) "
                  "+ 1) <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))");
    } else {
      ASSERT_TEXT(FALSE,
                  "(AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) "
                  "<= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))");
    }
    return 0;
  }
  // Past this point BufferSize - 1 cannot wrap when writing.
  if (!CountOnly && BufferSize == 0) {
    return 0;
  }

  UINTN Increment = WideOutput ? 2 : 1;
  PrintOutput Out;
  Out.Buffer = (UINT8 *)Buffer;
  Out.End = CountOnly ? NULL : (UINT8 *)Buffer + (BufferSize - 1) * Increment;
  Out.Increment = Increment;
  Out.CountOnly = CountOnly;
  Out.Counted = 0;
  PrintFormat Text{Format, WideFormat};

  VA_LIST Arguments;
  // The copy leaves the caller's list where it was and gives PrintConversion a real VA_LIST object
  // to advance by reference, even where VA_LIST is an array type and the parameter has become a
  // pointer.
  VA_COPY(Arguments, Marker);
  for (UINTN Index = 0; !Out.Full(); Index++) {
    CHAR16 Char = Text.At(Index);
    if (Char == 0) {
      break;
    }
    if (Char == u'%') {
      Index++;
      PrintConversion(Out, Text, &Index, Arguments);
    } else if (Char == u'\r' || Char == u'\n') {
      PrintEmitLineEnd(Out, Text, &Index);
    } else {
      Out.Put(Char);
    }
  }
  VA_END(Arguments);

  if (CountOnly) {
    return Out.Counted;
  }
  // Out.End cannot be the limit here: in a full buffer Out.Buffer equals it and the terminator
  // would be refused.
  PrintFillChars(Out.Buffer, Out.Buffer + Increment, 1, 0, Increment);
  return (UINTN)(Out.Buffer - (UINT8 *)Buffer) / Increment;
}
