// Command lines from outside, through the parser and every query: the bytes
// are UCS-2 text whose NUL characters separate the words. The first byte
// chooses whether signed numbers may stand where flags do.
#include <Library/ShellArgsLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <LibraryPlatform.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds an argument vector from the input, parses it against a fixed option table and puts the
// result through the queries. The package is read and freed only after a successful parse, while a
// problem word goes back to pool whenever one was handed out. The number readers then get the same
// words, whether or not the parser accepted them.
const SHELL_OPTION_SPEC kTable[] = {
    {u"-a", OptionFlag},         {u"-sfo", OptionFlag},      {u"-v", OptionValue},
    {u"-p", OptionPrefix},       {u"-two", OptionTwoValues}, {u"-list", OptionValueList},
    {u"-t", OptionTimestamp},    {u"+x", OptionFlag},        {nullptr, OptionKindEnd},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformOnce();
  BOOLEAN AllowNumbers = Size > 0 && (Data[0] & 1) != 0;
  std::vector<std::u16string> Words(1);
  // Units are low byte first, so bytes 41 00 give 'A', and an odd last byte is dropped. Beginning
  // the 32nd word ends the loop.
  for (size_t I = 1; I + 1 < Size && Words.size() < 32; I += 2) {
    char16_t Unit = (char16_t)(Data[I] | Data[I + 1] << 8);
    if (Unit == 0) {
      Words.emplace_back();
    } else {
      Words.back().push_back(Unit);
    }
  }
  // These pointers are taken only once Words has stopped growing, because growth can move the
  // characters of short strings.
  std::vector<CHAR16 *> Argv;
  for (std::u16string &Word : Words) {
    Argv.push_back(Word.data());
  }

  SHELL_ARG_PACKAGE *Package = nullptr;
  CHAR16 *Problem = nullptr;
  EFI_STATUS Status = ShellArgsParseArgv(FALSE, kTable, &Package, &Problem, Argv.data(),
                                         Argv.size(), AllowNumbers, nullptr);
  if (!EFI_ERROR(Status)) {
    for (const SHELL_OPTION_SPEC *Row = kTable; Row->Name != nullptr; Row++) {
      ShellArgsHasFlag(Package, Row->Name);
      ShellArgsFlagValue(Package, Row->Name);
    }
    UINTN Count = ShellArgsPositionalCount(Package);
    // Runs one past the last position, to ask for a word that is not there.
    for (UINTN I = 0; I <= Count; I++) {
      ShellArgsPositional(Package, I);
    }
    ShellArgsFree(Package);
  }
  if (Problem != nullptr) {
    gBS->FreePool(Problem);
  }
  for (std::u16string &Word : Words) {
    UINT64 Value = 0;
    ShellParseUint64(Word.c_str(), &Value, FALSE, TRUE);
    ShellIsNumber(Word.c_str(), FALSE);
    ShellStrToValue(Word.c_str());
  }
  return 0;
}
