// The strict text parsers over text from outside. The bytes are UCS-2 text
// whose last unit is its terminator, on the heap, so a read past the end is
// a sanitizer fault. Every parser reads the same text; what one accepts must
// mean what it says: the integer parsers agree with the C library's where
// both read the same digits, hexadecimal bytes and GUIDs write back as the
// text they came from, and an address parsed here is the address the C
// library reads from the same text. A failed parse leaves its output as it
// was.
#include <Library/BaseLib.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void Check(bool Condition) {
  if (!Condition) {
    std::abort();
  }
}

bool IsBlank(char16_t Char) { return Char == u' ' || Char == u'\t'; }
bool IsDigit(char16_t Char) { return Char >= u'0' && Char <= u'9'; }
bool IsHex(char16_t Char) {
  return IsDigit(Char) || (Char >= u'a' && Char <= u'f') || (Char >= u'A' && Char <= u'F');
}

// The text as the C library sees it: what is not ASCII becomes a character
// that no parser takes for a digit, a sign, a blank or a separator.
std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; *Text != 0; Text++) {
    Out.push_back(*Text < 0x80 ? (char)*Text : '~');
  }
  return Out;
}

size_t Length(const CHAR16 *Text) {
  size_t Count = 0;
  while (Text[Count] != 0) {
    Count++;
  }
  return Count;
}

void FuzzDecimal(const CHAR16 *Text, size_t Units) {
  CHAR16 *End = nullptr;
  UINTN Value = 0;
  RETURN_STATUS Status = StrParseDecimal(Text, &End, &Value);
  Check(Status == RETURN_SUCCESS || Status == RETURN_UNSUPPORTED);
  Check(End >= Text && End <= Text + Units);
  if (Status == RETURN_UNSUPPORTED) {
    Check(Value == MAX_UINTN && IsDigit(*End));
    return;
  }
  Check(!IsDigit(*End));
  // The C library skips more kinds of space and takes a sign; where the
  // text starts with blanks and a digit the two read alike.
  size_t First = 0;
  while (IsBlank(Text[First])) {
    First++;
  }
  if (!IsDigit(Text[First])) {
    Check(Value == 0 && End == Text + First);
    return;
  }
  std::string Ascii = Narrow(Text + First);
  char *CEnd = nullptr;
  errno = 0;
  unsigned long long Expected = std::strtoull(Ascii.c_str(), &CEnd, 10);
  Check(errno == 0 && Expected <= MAX_UINTN && Expected == Value);
  Check((size_t)(CEnd - Ascii.c_str()) == (size_t)(End - Text) - First);
}

void FuzzHex(const CHAR16 *Text) {
  UINT64 Value = 0x5A5A5A5A5A5A5A5Aull;
  RETURN_STATUS Status = StrParseHex64(Text, nullptr, &Value);
  Check(Status == RETURN_SUCCESS || Status == RETURN_UNSUPPORTED);
  if (Status == RETURN_UNSUPPORTED) {
    Check(Value == MAX_UINT64);
    return;
  }
  size_t First = 0;
  while (IsBlank(Text[First])) {
    First++;
  }
  size_t Digits = First;
  while (Text[Digits] == u'0') {
    Digits++;
  }
  // An 'x' after the zeros is a form of this parser's own.
  if (Text[Digits] == u'x' || Text[Digits] == u'X') {
    if (Digits == First) {
      Check(Value == 0);
      return;
    }
    Digits++;
  }
  if (!IsHex(Text[Digits])) {
    Check(Value == 0);
    return;
  }
  std::string Ascii = Narrow(Text + Digits);
  errno = 0;
  unsigned long long Expected = std::strtoull(Ascii.c_str(), nullptr, 16);
  // "0x" right at the digits is taken as a prefix by the C library.
  if (Ascii.size() < 2 || Ascii[0] != '0' || (Ascii[1] != 'x' && Ascii[1] != 'X')) {
    Check(errno == 0 && Expected == Value);
  }
}

void FuzzHexBytes(const CHAR16 *Text, size_t Units) {
  // Every even length up to a little past the text, into a buffer of just
  // the bytes asked for.
  const std::string Ascii = Narrow(Text);
  for (UINTN Count = 0; Count <= Units + 2 && Count <= 64; Count += 2) {
    UINT8 Buffer[33];
    std::memset(Buffer, 0xA5, sizeof(Buffer));
    RETURN_STATUS Status = StrParseHexBytes(Text, Count, Buffer, Count / 2);
    bool AllHex = Count <= Units;
    for (UINTN Index = 0; AllHex && Index < Count; Index++) {
      AllHex = IsHex(Text[Index]);
    }
    Check(Status == (AllHex ? RETURN_SUCCESS : RETURN_UNSUPPORTED));
    for (UINTN Index = 0; Index < sizeof(Buffer); Index++) {
      if (Status == RETURN_SUCCESS && Index < Count / 2) {
        Check(Buffer[Index] == std::strtoul(Ascii.substr(Index * 2, 2).c_str(), nullptr, 16));
      } else {
        Check(Buffer[Index] == 0xA5);
      }
    }
  }
}

void FuzzGuid(const CHAR16 *Text, size_t Units) {
  GUID Guid;
  std::memset(&Guid, 0xA5, sizeof(Guid));
  RETURN_STATUS Status = StrParseGuid(Text, &Guid);
  Check(Status == RETURN_SUCCESS || Status == RETURN_UNSUPPORTED);
  if (Status != RETURN_SUCCESS) {
    for (size_t Index = 0; Index < sizeof(Guid); Index++) {
      Check(reinterpret_cast<const UINT8 *>(&Guid)[Index] == 0xA5);
    }
    return;
  }
  Check(Units >= 36);
  char Written[37];
  std::snprintf(Written, sizeof(Written), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  std::string Read = Narrow(Text).substr(0, 36);
  Check(strcasecmp(Read.c_str(), Written) == 0);
}

// The address part of Text: up to a '/' that ends it, if any.
std::string WithoutPrefix(const std::string &Text) { return Text.substr(0, Text.find('/')); }

void FuzzIpv4(const CHAR16 *Text) {
  EFI_IPv4_ADDRESS Address;
  std::memset(&Address, 0xA5, sizeof(Address));
  RETURN_STATUS Status = StrParseIpv4(Text, &Address);
  Check(Status == RETURN_SUCCESS || Status == RETURN_INVALID_PARAMETER);
  std::string Ascii = Narrow(Text);
  in_addr Expected;
  // The C library's form has no leading zeros and no prefix: every text it
  // takes, this parser takes too.
  bool Theirs = inet_pton(AF_INET, Ascii.c_str(), &Expected) == 1;
  if (Status != RETURN_SUCCESS) {
    Check(!Theirs);
    for (UINT8 Byte : Address.Addr) {
      Check(Byte == 0xA5);
    }
    return;
  }
  // Leading zeros aside, the parts are the C library's.
  std::string Plain;
  std::string Part;
  for (char Char : WithoutPrefix(Ascii) + ".") {
    if (Char != '.') {
      Part.push_back(Char);
      continue;
    }
    size_t Zeros = Part.find_first_not_of('0');
    Plain += (Plain.empty() ? "" : ".") + (Zeros == std::string::npos ? std::string("0") : Part.substr(Zeros));
    Part.clear();
  }
  Check(inet_pton(AF_INET, Plain.c_str(), &Expected) == 1 && std::memcmp(&Expected, Address.Addr, 4) == 0);
}

void FuzzIpv6(const CHAR16 *Text) {
  EFI_IPv6_ADDRESS Address;
  std::memset(&Address, 0xA5, sizeof(Address));
  RETURN_STATUS Status = StrParseIpv6(Text, &Address);
  Check(Status == RETURN_SUCCESS || Status == RETURN_INVALID_PARAMETER);
  std::string Ascii = Narrow(Text);
  in6_addr Expected;
  // The C library also takes a dotted IPv4 tail, which this parser does not.
  bool Theirs = inet_pton(AF_INET6, Ascii.c_str(), &Expected) == 1;
  if (Status != RETURN_SUCCESS) {
    Check(!Theirs || Ascii.find('.') != std::string::npos);
    for (UINT8 Byte : Address.Addr) {
      Check(Byte == 0xA5);
    }
    return;
  }
  Check(inet_pton(AF_INET6, WithoutPrefix(Ascii).c_str(), &Expected) == 1);
  Check(std::memcmp(&Expected, Address.Addr, 16) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const size_t Units = Size / 2;
  auto Text = std::make_unique<CHAR16[]>(Units + 1);
  for (size_t Index = 0; Index < Units; Index++) {
    Text[Index] = (CHAR16)(Data[2 * Index] | (Data[2 * Index + 1] << 8));
  }
  Text[Units] = 0;
  const size_t Measured = Length(Text.get());

  FuzzDecimal(Text.get(), Measured);
  FuzzHex(Text.get());
  FuzzHexBytes(Text.get(), Measured);
  FuzzGuid(Text.get(), Measured);
  FuzzIpv4(Text.get());
  FuzzIpv6(Text.get());
  for (size_t Index = 0; Index < Units; Index++) {
    Check((IsHexDigitChar(Text[Index]) != FALSE) == IsHex(Text[Index]));
    Check(HexCharValue(Text[Index]) < 16);
  }
  return 0;
}
