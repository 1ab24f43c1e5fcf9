// The stubs in host builds: the bytes of this width's stubs in writable
// memory, so that the set-up's patching can be read back; nothing jumps to
// them. The entries are markers.
#include <Library/CpuExceptionHandlerLib.h>

namespace {

constexpr UINTN kStubSize = EXCEPTION_STUB_SIZE;
#if defined(__x86_64__)
constexpr UINT8 kStub[kStubSize] = {0x6A, 0, 0x50, 0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
#else
constexpr UINT8 kStub[kStubSize] = {0x6A, 0, 0x50, 0xB8, 0, 0, 0, 0, 0xFF, 0xE0};
#endif

UINT8 mStubs[(EXCEPTION_VECTOR_COUNT + 1) * kStubSize];
UINT8 mCommonEntry;
UINT8 mHookAfterEntry;
bool mStubsMade;

}  // namespace

VOID ExceptionStubTemplates(EXCEPTION_STUB_TEMPLATE_MAP *Map) {
  for (UINTN V = 0; V <= EXCEPTION_VECTOR_COUNT && !mStubsMade; V++) {
    for (UINTN I = 0; I < kStubSize; I++) {
      mStubs[V * kStubSize + I] = kStub[I];
    }
    mStubs[V * kStubSize + EXCEPTION_STUB_VECTOR_OFFSET] = V < EXCEPTION_VECTOR_COUNT ? (UINT8)V : 0;
  }
  mStubsMade = true;
  Map->ExceptionStart = (UINTN)mStubs;
  Map->ExceptionStubHeaderSize = kStubSize;
  Map->HookAfterStubHeaderStart = (UINTN)&mStubs[EXCEPTION_VECTOR_COUNT * kStubSize];
  Map->CommonEntry = (UINTN)&mCommonEntry;
  Map->HookAfterEntry = (UINTN)&mHookAfterEntry;
}

UINT16 ExceptionCurrentCs(VOID) { return 0x38; }
