// ResetSystem ends the run with the reset's exit code and says why.
#include <Host/Platform.h>
#include <Host/Services.h>

#include <gtest/gtest.h>

namespace {

// EXPECT_EXIT runs each call in a child process, so the reset can end that process while the test
// goes on.
TEST(RuntimeResetDeathTest, EndsTheRunWithTheResetTypeInTheExitCode) {
  struct Case {
    EFI_RESET_TYPE Type;
    const char *Pattern;
  };
  const Case Cases[] = {
      {EfiResetCold, "Reset: cold \\(EFI_SUCCESS\\)"},
      {EfiResetWarm, "Reset: warm \\(EFI_SUCCESS\\)"},
      {EfiResetShutdown, "Reset: shutdown \\(EFI_SUCCESS\\)"},
      {EfiResetPlatformSpecific, "Reset: platform-specific \\(EFI_SUCCESS\\)"},
  };
  for (const Case &C : Cases) {
    // The pattern is a regular expression matched against the child's standard error, which is why
    // the parentheses are escaped.
    EXPECT_EXIT(Host::Rt::ResetSystem(C.Type, EFI_SUCCESS, 0, nullptr),
                ::testing::ExitedWithCode(Host::kExitResetBase + C.Type), C.Pattern);
  }
  CHAR16 Reason[] = u"firmware update";
  // sizeof counts the terminator: 15 letters and one NUL of two bytes each give 32 bytes, and the
  // terminator must not show in the message.
  EXPECT_EXIT(Host::Rt::ResetSystem(EfiResetWarm, EFI_ABORTED, sizeof(Reason), Reason),
              ::testing::ExitedWithCode(Host::kExitResetBase + EfiResetWarm),
              "Reset: warm \\(EFI_ABORTED\\): firmware update");
}

// Null pointers and zero sizes still answer EFI_UNSUPPORTED, so the refusal comes ahead of a
// complaint about the arguments.
TEST(RuntimeServices, CapsulesAndVirtualAddressesAreUnsupported) {
  UINT64 Max = 0;
  EFI_RESET_TYPE Type = EfiResetCold;
  VOID *Pointer = nullptr;
  EXPECT_EQ(Host::Rt::UpdateCapsule(nullptr, 0, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Host::Rt::QueryCapsuleCapabilities(nullptr, 0, &Max, &Type), EFI_UNSUPPORTED);
  EXPECT_EQ(Host::Rt::SetVirtualAddressMap(0, 0, 0, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Host::Rt::ConvertPointer(0, &Pointer), EFI_UNSUPPORTED);
}

}  // namespace
