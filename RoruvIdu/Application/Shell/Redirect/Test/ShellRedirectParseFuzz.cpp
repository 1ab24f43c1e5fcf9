// Command lines from outside through the operator search and the cutting of
// target names. The bytes are UCS-2 text, ended by the input's end or its
// first NUL character. The cut line must be a prefix of the line, every
// name a non-empty string inside the copy, and every pool block must come
// back.
#include <Host/Platform.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>

#include <LibraryPlatform.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../ShellRedirectInternal.h"

namespace {

void CheckName(const CHAR16 *Name, const CHAR16 *Copy, size_t Count) {
  if (Name == nullptr) {
    return;
  }
  if (Name < Copy || Name >= Copy + Count || *Name == 0) {
    std::abort();
  }
  // The name ends inside the copy.
  if (std::u16string(Name).size() > size_t(Copy + Count - Name)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformOnce();
  const size_t Count = Size / sizeof(CHAR16);
  const size_t Before = Host::Memory::Outstanding().size();
  std::u16string Original(Count, u'\0');
  if (Count > 0) {
    std::memcpy(Original.data(), Data, Count * sizeof(CHAR16));
  }
  Original.resize(std::u16string(Original.c_str()).size());
  std::u16string Line = Original;

  SHELL_REDIRECT_PLAN Plan;
  EFI_STATUS Status = RedirectParse(Line.data(), &Plan);
  std::u16string Cut(Line.c_str());
  if (Original.compare(0, Cut.size(), Cut) != 0) {
    std::abort();
  }
  if (Status == EFI_SUCCESS) {
    for (const SHELL_REDIRECT_STREAM *Stream : {&Plan.Err, &Plan.Out, &Plan.In}) {
      CheckName(Stream->File, Plan.Copy, Original.size() + 1);
      CheckName(Stream->Var, Plan.Copy, Original.size() + 1);
    }
  } else if (Status != EFI_NOT_FOUND && Status != EFI_INVALID_PARAMETER && Status != EFI_OUT_OF_RESOURCES) {
    std::abort();
  }
  RedirectPlanFree(&Plan);
  if (Host::Memory::Outstanding().size() != Before) {
    std::abort();
  }
  return 0;
}
