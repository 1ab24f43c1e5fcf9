// Fuzz target for the HII package reader. The input is read both as a
// package list and as a lone string package. Whatever the reader accepts
// must encode to bytes that it accepts again with the same strings, since
// the database hands its encoding back out through ExportPackageLists.
#include <Host/Hii.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool SameStrings(const Host::Hii::StringPackage &A, const Host::Hii::StringPackage &B) {
  return A.Language == B.Language && A.Strings == B.Strings && A.LastId == B.LastId &&
         A.LanguageName == B.LanguageName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Problem;
  Host::Hii::StringPackage Package;
  if (Host::Hii::ParseStringPackage(Data, Size, Package, Problem)) {
    std::vector<UINT8> Again = Host::Hii::EncodeStringPackage(Package);
    Host::Hii::StringPackage Reread;
    if (!Host::Hii::ParseStringPackage(Again.data(), Again.size(), Reread, Problem) ||
        !SameStrings(Package, Reread)) {
      std::abort();
    }
  } else if (Problem.empty() || !Package.Strings.empty()) {
    std::abort();
  }

  Host::Hii::PackageList List;
  if (Host::Hii::ParsePackageList(Data, Size, List, Problem)) {
    std::vector<UINT8> Again = Host::Hii::EncodePackageList(List);
    Host::Hii::PackageList Reread;
    if (!Host::Hii::ParsePackageList(Again.data(), Again.size(), Reread, Problem) ||
        Reread.Packages.size() != List.Packages.size()) {
      std::abort();
    }
    for (size_t Index = 0; Index < List.Packages.size(); Index++) {
      if (List.Packages[Index].IsString && !SameStrings(List.Packages[Index].Strings, Reread.Packages[Index].Strings)) {
        std::abort();
      }
    }
  } else if (!List.Packages.empty()) {
    std::abort();
  }
  return 0;
}
