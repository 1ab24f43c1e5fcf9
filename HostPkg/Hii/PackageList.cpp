// Package lists: the checked read of a whole list and its encoding back.
#include <Host/Hii.h>

#include <cstring>

#include <Host/ByteReader.h>

namespace Host::Hii {

namespace {

// Turns package list bytes into a PackageList and back. Parsing walks the packages in order
// through a bounds-checked reader until the end package, and any failure leaves a reason in
// Problem and no packages in Out. Encoding writes the same layout and fills in the total length
// last.
bool Fail(std::string &Problem, const char *Why) {
  Problem = Why;
  return false;
}

}  // namespace

bool ParsePackageList(const UINT8 *Data, size_t Size, PackageList &Out, std::string &Problem) {
  Out = PackageList{};
  ByteReader Reader(Data, Size);
  UINT32 ListLength;
  if (!Reader.ReadRaw(&Out.Guid, sizeof(Out.Guid)) || !Reader.ReadLe32(ListLength)) {
    return Fail(Problem, "package list header truncated");
  }
  if (ListLength != Size) return Fail(Problem, "package list length does not match its bytes");
  for (;;) {
    size_t Start = Reader.Offset();
    UINT32 Header;
    if (!Reader.ReadLe32(Header)) {
      Out = PackageList{};
      return Fail(Problem, "package list has no end package");
    }
    // The low 24 bits are the length and the top 8 the type: bytes 04 00 00 DF read as 0xDF000004,
    // so length 4 and type 0xDF.
    UINT32 Length = Header & 0xFFFFFF;
    UINT8 Type = (UINT8)(Header >> 24);
    // The length includes the header just read, so the first test must come first: it keeps the
    // subtraction from wrapping. Skip then proves the package lies within the data before it is
    // copied.
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || !Reader.Skip(Length - sizeof(EFI_HII_PACKAGE_HEADER))) {
      Out = PackageList{};
      return Fail(Problem, "package length out of range");
    }
    if (Type == EFI_HII_PACKAGE_END) {
      if (Length != sizeof(EFI_HII_PACKAGE_HEADER) || Reader.Remaining() != 0) {
        Out = PackageList{};
        return Fail(Problem, "bytes after the end package");
      }
      return true;
    }
    Package Made;
    Made.Type = Type;
    if (Type == EFI_HII_PACKAGE_STRINGS) {
      Made.IsString = true;
      if (!ParseStringPackage(Data + Start, Length, Made.Strings, Problem)) {
        Out = PackageList{};
        return false;
      }
    } else {
      // Start is the header's offset, so the stored bytes include the header and can be written
      // back unchanged.
      Made.Bytes.assign(Data + Start, Data + Start + Length);
    }
    Out.Packages.push_back(std::move(Made));
  }
}

std::vector<UINT8> EncodePackageList(const PackageList &List) {
  std::vector<UINT8> Out(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0);
  std::memcpy(Out.data(), &List.Guid, sizeof(List.Guid));
  for (const Package &Each : List.Packages) {
    if (Each.IsString) {
      std::vector<UINT8> Bytes = EncodeStringPackage(Each.Strings);
      Out.insert(Out.end(), Bytes.begin(), Bytes.end());
    } else {
      Out.insert(Out.end(), Each.Bytes.begin(), Each.Bytes.end());
    }
  }
  const UINT8 End[] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};
  Out.insert(Out.end(), End, End + sizeof(End));
  // Known only now. A list without packages gives 20 + 4 = 24, stored at offset 16, right after
  // the GUID.
  UINT32 Length = (UINT32)Out.size();
  std::memcpy(Out.data() + 16, &Length, sizeof(Length));
  return Out;
}

}  // namespace Host::Hii
