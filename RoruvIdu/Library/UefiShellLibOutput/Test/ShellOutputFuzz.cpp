// Outside text (UCS-2 bytes) through the print walk as an argument, whose
// escapes act after formatting, and through the replacing copy into
// destinations of every small size.
#include <Host/Console.h>
#include <Host/Platform.h>
#include <Library/HiiLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Nothing here prints by string id, so the HII lookup only has to link.
EFI_STRING HiiFetchString(EFI_HII_HANDLE, EFI_STRING_ID, const CHAR8 *) { return nullptr; }

namespace {

// Success for each piece lets the print walk run to the end of the text instead of stopping at a
// failed write.
EFI_STATUS EFIAPI DiscardWrite(SHELL_FILE_HANDLE, UINTN *, VOID *) { return EFI_SUCCESS; }

EFI_SHELL_PROTOCOL gFuzzShell;
EFI_SHELL_PARAMETERS_PROTOCOL gFuzzParameters;

// Later inputs reuse the started platform; only process exit resets it.
void StartOnce() {
  static bool Started = false;
  if (Started) {
    return;
  }
  Host::StartPlatform();
  Host::Console::ConsoleOptions Options = Host::Console::QuietOptions();
  std::string Problem;
  if (!Host::Console::Init(Options, Problem)) {
    std::abort();
  }
  gST = Host::SystemTable();
  gBS = Host::BootServices();
  gFuzzShell.WriteFile = DiscardWrite;
  SHELL_OUTPUT_BINDING Binding = {};
  Binding.Shell = &gFuzzShell;
  Binding.Parameters = &gFuzzParameters;
  ShellOutputBind(&Binding);
  std::atexit(Host::ResetPlatform);
  Started = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartOnce();
  std::u16string Text;
  // Bytes pair up low byte first, so 41 00 gives U+0041, and an odd last byte is dropped. Zero
  // units are left out because they would end the string early.
  for (size_t I = 0; I + 1 < Size && Text.size() < 9000; I += 2) {
    const char16_t Unit = static_cast<char16_t>(Data[I] | Data[I + 1] << 8);
    if (Unit != 0) {
      Text.push_back(Unit);
    }
  }
  ShellPrintAt(-1, -1, u"%s", Text.c_str());
  // The vector holds at least one byte more than the size passed: 0 bytes still gives one element
  // and a real pointer, 23 gives 12 elements. Odd sizes also turn the caret rule on.
  for (UINTN Bytes = 0; Bytes < 24; Bytes++) {
    std::vector<CHAR16> Destination(Bytes / 2 + 1);
    ShellCopyReplacing(Text.c_str(), Destination.data(), Bytes, u"%N", u"%%N", static_cast<BOOLEAN>(Bytes & 1));
  }
  ShellHexDump(Size % 5, Size, Size, Data);
  return 0;
}
