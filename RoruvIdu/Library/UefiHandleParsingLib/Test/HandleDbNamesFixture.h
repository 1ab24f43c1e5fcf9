// A fresh platform for the naming side: the package is published by the
// first lookup and removed, with every registered or handed-out name, when
// the test ends, so the pool check sees nothing left behind.
#pragma once

#include <LibraryTest.h>

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>

#include <string>

namespace HandleDbNamesTest {

class NamesTest : public LibraryTest {
 protected:
  void TearDown() override {
    HandleDbNamesFree();
    HandleDbIndexListFree();
    LibraryTest::TearDown();
  }

  // A pool string as text, freed; "<null>" for NULL.
  static std::u16string Take(CHAR16 *Text) {
    if (Text == nullptr) {
      return u"<null>";
    }
    std::u16string Copy(Text);
    PoolFree(Text);
    return Copy;
  }

  // A new handle carrying Interface as Protocol.
  static EFI_HANDLE Install(const EFI_GUID &Protocol, void *Interface) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&Protocol), EFI_NATIVE_INTERFACE,
                                            Interface),
              EFI_SUCCESS);
    return Handle;
  }
};

inline std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

}  // namespace HandleDbNamesTest
