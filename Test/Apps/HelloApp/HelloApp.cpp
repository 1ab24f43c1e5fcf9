// The integration test application. It needs nothing but the system table,
// so it shows that an image of each build starts, reaches the console, sees
// its load options and hands back its status.
//
//   HelloApp            prints its greeting and returns EFI_SUCCESS
//   HelloApp exit N     returns the status N (decimal; N >= 100 as an error)
#include <Uefi.h>
#include <Protocol/LoadedImage.h>

namespace {

#if defined(TESSEL_X64)
constexpr const CHAR16 *kBuild = u"X64";
#elif defined(TESSEL_IA32)
constexpr const CHAR16 *kBuild = u"IA32";
#else
constexpr const CHAR16 *kBuild = u"host";
#endif

// Relocated data: a pointer in initialised data that only holds the right
// address once the loader has applied the image's base relocations.
const CHAR16 kGreeting[] = u"Hello from the test application";
const CHAR16 *volatile gGreeting = kGreeting;

EFI_SYSTEM_TABLE *gSt;

void Print(const CHAR16 *Text) { gSt->ConOut->OutputString(gSt->ConOut, (CHAR16 *)Text); }

void PrintDecimal(UINT64 Value) {
  CHAR16 Digits[24];
  UINTN Index = ARRAY_SIZE(Digits) - 1;
  Digits[Index] = 0;
  do {
    // A 64-bit division and remainder: on IA32 these are compiler helpers.
    Digits[--Index] = (CHAR16)(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0 && Index > 0);
  Print(&Digits[Index]);
}

bool SameWord(const CHAR16 *Text, UINTN Length, const CHAR16 *Word) {
  UINTN I = 0;
  for (; I < Length && Word[I] != 0; I++) {
    if (Text[I] != Word[I]) {
      return false;
    }
  }
  return I == Length && Word[I] == 0;
}

}  // namespace

#if defined(TESSEL_HOST_ENTRY)
extern "C" __attribute__((visibility("default")))
#else
extern "C"
#endif
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gSt = SystemTable;
  Print(gGreeting);
  Print(u" (");
  Print(kBuild);
  Print(u")\r\n");

  // On IA32 each of these is a compiler helper: unsigned and signed division
  // and remainder, multiplication and shifts by a variable count.
  volatile UINT64 Big = 0x123456789ABCDEF0ULL;
  volatile INT64 Negative = -(INT64)0x0123456789ABCDEFLL;
  volatile int Shift = 36;
  Print(u"64-bit arithmetic: ");
  PrintDecimal(Big / 12345);
  Print(u" ");
  PrintDecimal(Big % 1000003);
  Print(u" -");
  PrintDecimal((UINT64)(-(Negative / 1000)));
  Print(u" -");
  PrintDecimal((UINT64)(-(Negative % 1000)));
  Print(u" ");
  PrintDecimal((Big >> Shift) * 1000001);
  Print(u" ");
  PrintDecimal((UINT64)((Negative >> Shift) + 100000) << (Shift - 30));
  Print(u"\r\n");

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_GUID LoadedGuid = gEfiLoadedImageProtocolGuid;
  EFI_STATUS Status = SystemTable->BootServices->HandleProtocol(ImageHandle, &LoadedGuid,
                                                                (VOID **)&Loaded);
  if (EFI_ERROR(Status) || Loaded == nullptr) {
    Print(u"no loaded image protocol\r\n");
    return EFI_LOAD_ERROR;
  }

  // Load options: the image's own file name, then its words.
  const CHAR16 *Options = (const CHAR16 *)Loaded->LoadOptions;
  UINTN Count = Loaded->LoadOptionsSize / sizeof(CHAR16);
  while (Count > 0 && Options[Count - 1] == 0) {
    Count--;
  }
  Print(u"load options: [");
  for (UINTN I = 0; I < Count; I++) {
    CHAR16 One[2] = {Options[I], 0};
    Print(One);
  }
  Print(u"]\r\n");

  // "exit N" anywhere in the options selects the status.
  for (UINTN I = 0; I + 5 <= Count; I++) {
    if ((I == 0 || Options[I - 1] == u' ') && SameWord(&Options[I], 4, u"exit") &&
        Options[I + 4] == u' ') {
      UINT64 N = 0;
      for (UINTN J = I + 5; J < Count && Options[J] >= u'0' && Options[J] <= u'9'; J++) {
        N = N * 10 + (Options[J] - u'0');
      }
      return N >= 100 ? ENCODE_ERROR(N - 100) : (EFI_STATUS)N;
    }
  }
  return EFI_SUCCESS;
}
