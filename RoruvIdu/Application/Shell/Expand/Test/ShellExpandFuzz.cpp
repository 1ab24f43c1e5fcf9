// Command lines from outside through the expansion against a fixed fake
// shell whose values hold references, quotes and bars, and through the
// searches. The bytes are UCS-2 text, ended by the input's end or its first
// NUL character. Every result must be a whole, terminated pool string and
// every pool block must come back.
#include <Host/Platform.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>

#include <LibraryPlatform.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../ShellExpand.h"

namespace {

// Names NUL-ended, the list ended by an empty name; values in the same order.
const CHAR16 kNames[] = u"x\0a\0q\0p\0e\0";
const CHAR16 *const kValues[] = {u"1", u"%x%%x%[%q%]", u"\"", u"a|b", u"^%x^%"};

const CHAR16 *EFIAPI FuzzGetEnv(const CHAR16 *Name) {
  if (Name == nullptr) {
    return kNames;
  }
  const CHAR16 *Walk = kNames;
  for (const CHAR16 *Value : kValues) {
    if (StrCompare(Walk, Name) == 0) {
      return Value;
    }
    Walk += StrLen(Walk) + 1;
  }
  return nullptr;
}

const CHAR16 *EFIAPI FuzzGetAlias(const CHAR16 *Alias, BOOLEAN *) {
  if (StrCompare(Alias, u"dir") == 0) {
    return u"ls -b |a more";
  }
  return StrCompare(Alias, u"h") == 0 ? u"%x% -?" : nullptr;
}

BOOLEAN FuzzIsCommand(const CHAR16 *Name) { return StrCompare(Name, u"ls") == 0; }

SHELL_ALIAS_NODE gLoopNode = {{}, const_cast<CHAR16 *>(u"%a%i"), const_cast<CHAR16 *>(u"%i")};
LIST_LINK gLoopHead;

LIST_LINK *FuzzLoopVariables() { return &gLoopHead; }

constexpr SHELL_EXPAND_SERVICES kServices = {FuzzGetEnv, FuzzGetAlias, FuzzIsCommand, FuzzLoopVariables};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformOnce();
  if (gLoopHead.ForwardLink == nullptr) {
    InitEmptyList(&gLoopHead);
    LinkAtListBack(&gLoopHead, &gLoopNode.Link);
  }
  ShellExpandBind(&kServices);
  const size_t Count = Size / sizeof(CHAR16);
  const size_t Before = Host::Memory::Outstanding().size();

  CHAR16 *Line = static_cast<CHAR16 *>(PoolAlloc((Count + 1) * sizeof(CHAR16)));
  if (Line == nullptr) {
    std::abort();
  }
  if (Count > 0) {
    std::memcpy(Line, Data, Count * sizeof(CHAR16));
  }
  Line[Count] = u'\0';

  // The searches, over the text as it came.
  CHAR16 *Pipe = ShellFindPipe(Line);
  if ((Pipe != nullptr) != (ShellLineHasPipe(Line) != FALSE) || (Pipe != nullptr && *Pipe != u'|')) {
    std::abort();
  }
  if (ShellFindUnescapedChar(Line, u"|\"%", u'^') == nullptr) {
    std::abort();
  }
  ShellFindUnescaped(Line, u"%", TRUE);

  EFI_STATUS Status = ShellExpandLine(&Line);
  if (Status == EFI_SUCCESS) {
    // The scan for the terminator stays inside the block under the
    // sanitizer; a trimmed result never starts or ends with a blank.
    std::u16string Result(Line);
    if (!Result.empty() && (Result.front() == u' ' || Result.back() == u' ')) {
      std::abort();
    }
    PoolFree(Line);
  } else if (Line != nullptr || (Status != EFI_OUT_OF_RESOURCES && Status != EFI_BUFFER_TOO_SMALL)) {
    std::abort();
  }
  if (Host::Memory::Outstanding().size() != Before) {
    std::abort();
  }
  ShellExpandBind(nullptr);
  return 0;
}
