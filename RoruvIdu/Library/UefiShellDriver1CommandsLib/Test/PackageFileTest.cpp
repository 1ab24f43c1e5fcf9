// The check of HII package-list files that drvcfg -i reads: one known-good
// file of two lists, and mutations of it, each of which a walk that trusts
// the file would follow out of its bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PackageFile.h"

namespace {

using Bytes = std::vector<UINT8>;

// Builds package-list bytes from the inside out: a path goes into a package, packages go into a
// list, and two lists make the 128-byte file. Each builder fills in its length once its content is
// known, so a file stays consistent until a test damages it. Put32 does both jobs, writing the
// lengths here and overwriting them in the damage cases. It copies four bytes in host order
// without a bounds check, so Offset + 4 must lie within the buffer.
void Put32(Bytes &Out, size_t Offset, UINT32 Value) { std::memcpy(Out.data() + Offset, &Value, 4); }

Bytes Package(UINT8 Type, const Bytes &Body) {
  Bytes Out(4);
  // The length takes the low 24 bits and counts these four bytes too; the type takes the top byte.
  // A 24-byte body gives length 28.
  Put32(Out, 0, (UINT32)(Body.size() + 4) | ((UINT32)Type << 24));
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// VenHw with GUID byte Tag, then the end node.
Bytes VendorPath(UINT8 Tag) {
  // The node is 20 bytes, a 4-byte header and a 16-byte GUID, so Tag lands at byte 19, where the
  // visiting test reads it back.
  Bytes Out = {1, 4, 20, 0};
  for (int Index = 0; Index < 16; Index++) Out.push_back((UINT8)(Index == 15 ? Tag : 0x11));
  Out.insert(Out.end(), {0x7F, 0xFF, 4, 0});
  return Out;
}

Bytes List(const std::vector<Bytes> &Packages) {
  Bytes Out(20, 0x22);
  for (const Bytes &Each : Packages) Out.insert(Out.end(), Each.begin(), Each.end());
  Bytes End = Package(EFI_HII_PACKAGE_END, {});
  Out.insert(Out.end(), End.begin(), End.end());
  // The length can only be written after the end package is in, because it counts the whole list.
  // It replaces the last four filler bytes of the header.
  Put32(Out, 16, (UINT32)Out.size());
  return Out;
}

// List 1: a device-path package and a GUID package; list 2: a device path.
Bytes GoodFile() {
  // List 1 is 20 + 28 + 24 + 4 = 76 bytes. Its second package is not a device path, so the walk
  // has to step over it.
  Bytes File = List({Package(EFI_HII_PACKAGE_DEVICE_PATH, VendorPath(1)), Package(1, Bytes(20, 0x33))});
  Bytes Second = List({Package(EFI_HII_PACKAGE_DEVICE_PATH, VendorPath(2))});
  File.insert(File.end(), Second.begin(), Second.end());
  return File;
}

constexpr size_t kFirstPackage = 20;  // the device-path package of list 1
constexpr size_t kFirstPath = kFirstPackage + 4;

TEST(PackageFile, AGoodFileVisitsEveryDevicePathInOrder) {
  Bytes File = GoodFile();
  ASSERT_EQ(PackageFileCheck(File.data(), File.size()), PackageFileProblem::None);
  std::vector<std::pair<UINTN, UINT8>> Seen;
  PackageFileDevicePaths(
      File.data(), File.size(),
      [](UINTN ListOffset, UINT32, const EFI_DEVICE_PATH_PROTOCOL *Path, VOID *Context) -> BOOLEAN {
        ((std::vector<std::pair<UINTN, UINT8>> *)Context)->push_back({ListOffset, ((const UINT8 *)Path)[19]});
        return TRUE;
      },
      &Seen);
  // List 2 is a header, a package header, a path and an end package, 52 bytes, so it starts at 128
  // - 52 = 76.
  size_t SecondList = File.size() - (20 + 4 + 24 + 4);
  EXPECT_EQ(Seen, (std::vector<std::pair<UINTN, UINT8>>{{0, 1}, {SecondList, 2}}));
}

TEST(PackageFile, MalformedFilesAreRefused) {
  struct Case {
    const char *Name;
    std::function<void(Bytes &)> Damage;
    PackageFileProblem Expected;
  };
  // Each case damages one thing, so that the expected problem is the first one met.
  const Case Cases[] = {
      {"empty", [](Bytes &F) { F.clear(); }, PackageFileProblem::Truncated},
      {"shorter than a list header", [](Bytes &F) { F.resize(19); }, PackageFileProblem::Truncated},
      {"second list header cut", [](Bytes &F) { F.resize(F.size() - 52 + 10); }, PackageFileProblem::Truncated},
      {"list length zero", [](Bytes &F) { Put32(F, 16, 0); }, PackageFileProblem::ListLength},
      {"list length below its header", [](Bytes &F) { Put32(F, 16, 19); }, PackageFileProblem::ListLength},
      {"list length past the file", [](Bytes &F) { Put32(F, 16, (UINT32)F.size() + 1); },
       PackageFileProblem::ListLength},
      {"list length wraps", [](Bytes &F) { Put32(F, 16, 0xFFFFFFFF); }, PackageFileProblem::ListLength},
      {"package length zero", [](Bytes &F) { Put32(F, kFirstPackage, (UINT32)EFI_HII_PACKAGE_DEVICE_PATH << 24); },
       PackageFileProblem::PackageLength},
      {"package past its list",
       [](Bytes &F) { Put32(F, kFirstPackage, 200 | ((UINT32)EFI_HII_PACKAGE_DEVICE_PATH << 24)); },
       PackageFileProblem::PackageLength},
      {"device path node past its package", [](Bytes &F) { F[kFirstPath + 2] = 40; }, PackageFileProblem::DevicePath},
      {"device path node too short", [](Bytes &F) { F[kFirstPath + 2] = 2; }, PackageFileProblem::DevicePath},
      {"device path without its end", [](Bytes &F) { F[kFirstPath + 20] = 0x01; }, PackageFileProblem::DevicePath},
      {"end package longer than a header",
       [](Bytes &F) {
         // One byte is enough to read the list length, as 76 is below 256. The end package is then
         // at 72.
         size_t End = (size_t)F[16] - 4;
         Put32(F, End, 8 | ((UINT32)EFI_HII_PACKAGE_END << 24));
       },
       PackageFileProblem::PackageLength},
      {"no end package",
       [](Bytes &F) {
         size_t End = (size_t)F[16] - 4;
         // The lengths still add up; only the type is no longer that of the end package.
         Put32(F, End, 4 | (1u << 24));
       },
       PackageFileProblem::NoEnd},
  };
  for (const Case &Each : Cases) {
    Bytes File = GoodFile();
    Each.Damage(File);
    EXPECT_EQ(PackageFileCheck(File.data(), File.size()), Each.Expected) << Each.Name;
  }
}

}  // namespace
