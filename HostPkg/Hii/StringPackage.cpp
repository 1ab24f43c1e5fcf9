// String packages in the UEFI format: decoding the string blocks into a map
// of ids, and encoding a map back into blocks.
#include <Host/Hii.h>

#include <Host/ByteReader.h>

namespace Host::Hii {

namespace {

// Turns package bytes into a StringPackage and back. ParseStringPackage checks the header, reads
// the window, the name id and the language, then hands the block area to ReadBlocks. Blocks carry
// no ids, so the running NextId in BlockState numbers the strings by their order, and skip blocks
// stand for the gaps. Bad input stops the decoding with a text in Problem. EncodeStringPackage
// walks the map in id order and writes UCS-2 and skip blocks, so ids and texts survive a round
// trip, but the block types and font ids of the source do not.
constexpr UINT32 kLastStringId = 0xFFFF;

bool Fail(std::string &Problem, const char *Why) {
  Problem = Why;
  return false;
}

// Fails when the data ends before the terminating zero. No problem text is set here; ReadStrings
// supplies it.
bool ReadUcs2(ByteReader &Reader, std::u16string &Out) {
  Out.clear();
  for (;;) {
    UINT16 Char;
    if (!Reader.ReadLe16(Char)) return false;
    if (Char == 0) return true;
    Out.push_back((char16_t)Char);
  }
}

// Only the initial state of the standard compression scheme: bytes from
// 0x20 up, and tab, line feed and carriage return, stand for themselves
// (window 0 is Latin-1). Tag bytes would switch windows, which no package
// this platform meets uses, so they are refused rather than guessed at.
bool ReadScsu(ByteReader &Reader, std::u16string &Out, std::string &Problem) {
  Out.clear();
  for (;;) {
    UINT8 Byte;
    if (!Reader.Read8(Byte)) return Fail(Problem, "compressed string runs past the package");
    if (Byte == 0) return true;
    if (Byte < 0x20 && Byte != 0x09 && Byte != 0x0A && Byte != 0x0D) {
      return Fail(Problem, "compressed string uses a window tag");
    }
    Out.push_back((char16_t)Byte);
  }
}

// NextId is the id the next string will get. It is 32 bits wide so that it can stand at 0x10000
// once id 65535 is used, where a 16-bit id would wrap to 0.
struct BlockState {
  UINT32 NextId = 1;
  StringPackage *Package;
};

// NextId only grows during a decode, so an earlier entry is not overwritten. Id 65535 is still
// accepted; the string after it is refused.
bool AddString(BlockState &State, std::u16string Text, std::string &Problem) {
  if (State.NextId > kLastStringId) return Fail(Problem, "more than 65535 string ids");
  State.Package->Strings[(EFI_STRING_ID)State.NextId] = std::move(Text);
  State.Package->LastId = (EFI_STRING_ID)State.NextId;
  State.NextId++;
  return true;
}

bool ReadStrings(ByteReader &Reader, BlockState &State, bool Ucs2, bool Font, bool Many,
                 std::string &Problem) {
  if (Font) {
    // The font id is read only to move past it to the count or the text; its value is not kept.
    UINT8 FontId;
    if (!Reader.Read8(FontId)) return Fail(Problem, "string block truncated");
  }
  // Blocks for a single string have no count field and keep this 1. A stored count of 0 adds no
  // string.
  UINT16 Count = 1;
  if (Many && !Reader.ReadLe16(Count)) return Fail(Problem, "string block truncated");
  // Each string takes at least one byte, so Count is bounded by the data.
  for (UINT32 Index = 0; Index < Count; Index++) {
    std::u16string Text;
    if (Ucs2) {
      if (!ReadUcs2(Reader, Text)) return Fail(Problem, "UCS-2 string runs past the package");
    } else if (!ReadScsu(Reader, Text, Problem)) {
      return false;
    }
    if (!AddString(State, std::move(Text), Problem)) return false;
  }
  return true;
}

// Decodes blocks until the end block, which is the one successful way out; bytes after it are not
// looked at. Running out of data first is an error.
bool ReadBlocks(ByteReader &Reader, StringPackage &Package, std::string &Problem) {
  BlockState State{1, &Package};
  while (Reader.Remaining() != 0) {
    UINT8 Type;
    Reader.Read8(Type);
    switch (Type) {
      case EFI_HII_SIBT_END:
        return true;
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_SCSU_FONT:
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      case EFI_HII_SIBT_STRING_UCS2:
      case EFI_HII_SIBT_STRING_UCS2_FONT:
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT: {
        // The eight string block types run from 0x10 to 0x17: bit 0 marks a font id, bit 1 a
        // count, and 0x14 and up are UCS-2. Type 0x17 thus gives Ucs2, Font and Many all true.
        bool Ucs2 = Type >= EFI_HII_SIBT_STRING_UCS2;
        bool Font = (Type & 1) != 0;
        bool Many = (Type & 2) != 0;
        if (!ReadStrings(Reader, State, Ucs2, Font, Many, Problem)) return false;
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        UINT16 Original;
        if (!Reader.ReadLe16(Original)) return Fail(Problem, "duplicate block truncated");
        // The original must already be decoded; a reference to a later id, or to a skipped one,
        // finds nothing and fails.
        auto Found = Package.Strings.find(Original);
        if (Found == Package.Strings.end()) return Fail(Problem, "duplicate of an id without a string");
        if (!AddString(State, Found->second, Problem)) return false;
        break;
      }
      case EFI_HII_SIBT_SKIP1:
      case EFI_HII_SIBT_SKIP2: {
        UINT16 Skip = 0;
        UINT8 Skip8 = 0;
        bool Read = Type == EFI_HII_SIBT_SKIP1 ? Reader.Read8(Skip8) : Reader.ReadLe16(Skip);
        if (!Read) return Fail(Problem, "skip block truncated");
        if (Type == EFI_HII_SIBT_SKIP1) Skip = Skip8;
        // A skip uses up ids without giving them text: with NextId 5, a skip of 3 passes ids 5 to
        // 7, so LastId becomes 7 and the next string gets 8.
        State.NextId += Skip;
        // 0x10000 is allowed here, since it only means that id 65535 was the last one skipped.
        if (State.NextId > kLastStringId + 1) return Fail(Problem, "more than 65535 string ids");
        if (Skip != 0) Package.LastId = (EFI_STRING_ID)(State.NextId - 1);
        break;
      }
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4: {
        // The length counts the whole block from its type byte.
        UINT8 Type2;
        UINT32 Length = 0;
        size_t HeaderSize;
        bool Read = Reader.Read8(Type2);
        if (Type == EFI_HII_SIBT_EXT1) {
          UINT8 Length8 = 0;
          Read = Read && Reader.Read8(Length8);
          Length = Length8;
          HeaderSize = 3;
        } else if (Type == EFI_HII_SIBT_EXT2) {
          UINT16 Length16 = 0;
          Read = Read && Reader.ReadLe16(Length16);
          Length = Length16;
          HeaderSize = 4;
        } else {
          Read = Read && Reader.ReadLe32(Length);
          HeaderSize = 6;
        }
        if (!Read) return Fail(Problem, "extended block truncated");
        // Without this check the subtraction below would wrap for a Length smaller than the
        // header. An EXT2 block of length 10 has a 4-byte header, so 6 bytes are skipped.
        if (Length < HeaderSize) return Fail(Problem, "extended block shorter than its header");
        if (!Reader.Skip(Length - HeaderSize)) return Fail(Problem, "extended block runs past the package");
        break;
      }
      default:
        return Fail(Problem, "unknown string block type");
    }
  }
  return Fail(Problem, "string blocks have no end block");
}

void Put16(std::vector<UINT8> &Out, UINT16 Value) {
  Out.push_back((UINT8)Value);
  Out.push_back((UINT8)(Value >> 8));
}

void Put32At(std::vector<UINT8> &Out, size_t Offset, UINT32 Value) {
  for (int Byte = 0; Byte < 4; Byte++) Out[Offset + Byte] = (UINT8)(Value >> (8 * Byte));
}

}  // namespace

// Out is cleared first, so nothing from an earlier package remains. Size must cover exactly one
// package.
bool ParseStringPackage(const UINT8 *Data, size_t Size, StringPackage &Out, std::string &Problem) {
  Out = StringPackage{};
  ByteReader Reader(Data, Size);
  UINT32 Header, HdrSize, InfoOffset;
  if (!Reader.ReadLe32(Header) || !Reader.ReadLe32(HdrSize) || !Reader.ReadLe32(InfoOffset)) {
    return Fail(Problem, "string package header truncated");
  }
  // The first word packs two fields: 0x04000050 is type 4, strings, with a length of 0x50 bytes.
  UINT32 Length = Header & 0xFFFFFF;
  if ((Header >> 24) != EFI_HII_PACKAGE_STRINGS) return Fail(Problem, "not a string package");
  if (Length != Size) return Fail(Problem, "string package length does not match its bytes");
  // The extra byte is the least a language tag can take, its terminating zero.
  if (HdrSize < EFI_HII_STRING_PACKAGE_HDR_FIXED_SIZE + 1 || HdrSize > Length) {
    return Fail(Problem, "string package header size out of range");
  }
  // An offset equal to Length passes and gives an empty block area, which ReadBlocks then refuses
  // for want of an end block.
  if (InfoOffset < HdrSize || InfoOffset > Length) {
    return Fail(Problem, "string information offset out of range");
  }
  Out.LanguageWindow.resize(16);
  for (auto &Char : Out.LanguageWindow) {
    UINT16 Value;
    Reader.ReadLe16(Value);
    Char = (char16_t)Value;
  }
  Reader.ReadLe16(Out.LanguageName);
  // The language ends within the header.
  for (;;) {
    if (Reader.Offset() >= HdrSize) return Fail(Problem, "language tag not ended within the header");
    UINT8 Char;
    Reader.Read8(Char);
    if (Char == 0) break;
    Out.Language.push_back((char)Char);
  }
  if (Out.Language.empty()) return Fail(Problem, "string package without a language");
  ByteReader Blocks(nullptr, 0);
  ByteReader Whole(Data, Size);
  Whole.Sub(InfoOffset, Length - InfoOffset, Blocks);
  if (!ReadBlocks(Blocks, Out, Problem)) {
    // Strings decoded before the bad block are dropped, so the caller does not get half a package.
    Out = StringPackage{};
    return false;
  }
  return true;
}

std::string PrimaryLanguage(const StringPackage &Package) {
  // For "en-US;fr" this gives "en-US". Without a separator find returns npos, and substr then
  // takes the whole tag.
  return Package.Language.substr(0, Package.Language.find(';'));
}

// The 12 bytes reserved first hold the length and type, the header size and the string offset.
// They are filled in last, when the sizes are known. Callers must keep the result within the
// 24-bit length field.
std::vector<UINT8> EncodeStringPackage(const StringPackage &Package) {
  std::vector<UINT8> Out(12, 0);
  for (size_t Index = 0; Index < 16; Index++) {
    Put16(Out, Index < Package.LanguageWindow.size() ? (UINT16)Package.LanguageWindow[Index] : 0);
  }
  Put16(Out, Package.LanguageName);
  Out.insert(Out.end(), Package.Language.begin(), Package.Language.end());
  Out.push_back(0);
  size_t HdrSize = Out.size();
  UINT32 NextId = 1;
  auto Skip = [&](UINT32 Count) {
    while (Count != 0) {
      UINT16 Step = (UINT16)(Count > 0xFFFF ? 0xFFFF : Count);
      Out.push_back(EFI_HII_SIBT_SKIP2);
      Put16(Out, Step);
      Count -= Step;
    }
  };
  // Relies on ids coming in ascending order and starting at 1; otherwise Id - NextId would wrap.
  // With strings 1 and 4 and LastId 6, the output is string, skip 2, string, skip 2, end.
  for (const auto &[Id, Text] : Package.Strings) {
    Skip(Id - NextId);
    Out.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char16_t Char : Text) Put16(Out, (UINT16)Char);
    Put16(Out, 0);
    NextId = (UINT32)Id + 1;
  }
  // Ids reserved after the last string are written as a trailing skip, so LastId reads back the
  // same.
  if (Package.LastId >= NextId) Skip(Package.LastId + 1 - NextId);
  Out.push_back(EFI_HII_SIBT_END);
  Put32At(Out, 0, (UINT32)Out.size() | ((UINT32)EFI_HII_PACKAGE_STRINGS << 24));
  Put32At(Out, 4, (UINT32)HdrSize);
  Put32At(Out, 8, (UINT32)HdrSize);
  return Out;
}

}  // namespace Host::Hii
