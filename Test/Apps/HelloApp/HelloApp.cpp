// The integration test application. It needs nothing but the system table,
// so it shows that an image of each build starts, reaches the console, sees
// its load options and hands back its status.
//
//   HelloApp               prints its greeting and returns EFI_SUCCESS
//   HelloApp exit N        returns the status N (decimal; N >= 100 as an error)
//   HelloApp keys          echoes the keys typed up to Enter
//   HelloApp setvar N V    stores V in the non-volatile variable N
//   HelloApp getvar N      prints the variable N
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

// The words of the load options, split at blanks into a copy of their own.
struct Words {
  static constexpr UINTN kMax = 8;
  CHAR16 Text[256];
  const CHAR16 *Word[kMax];
  UINTN Count = 0;
};

void SplitWords(const CHAR16 *Options, UINTN Length, Words &Out) {
  UINTN Used = 0;
  UINTN I = 0;
  while (I < Length && Out.Count < Words::kMax) {
    while (I < Length && Options[I] == u' ') {
      I++;
    }
    if (I == Length) {
      break;
    }
    Out.Word[Out.Count++] = &Out.Text[Used];
    while (I < Length && Options[I] != u' ' && Used + 1 < ARRAY_SIZE(Out.Text)) {
      Out.Text[Used++] = Options[I++];
    }
    if (Used + 1 >= ARRAY_SIZE(Out.Text)) {
      break;
    }
    Out.Text[Used++] = 0;
  }
}

bool Is(const CHAR16 *Word, const CHAR16 *Name) {
  UINTN Length = 0;
  while (Word[Length] != 0) {
    Length++;
  }
  return SameWord(Word, Length, Name);
}

UINTN WideLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

// A GUID of this application's own for the variables it keeps.
EFI_GUID gHelloVariableGuid = {
    0x6F1C2E0A, 0x3B7D, 0x4C59, {0x9A, 0x41, 0x7E, 0x2D, 0x55, 0x10, 0xC8, 0x3B}};

EFI_STATUS EchoKeys() {
  CHAR16 Line[128];
  UINTN Used = 0;
  for (;;) {
    UINTN Index = 0;
    gSt->BootServices->WaitForEvent(1, &gSt->ConIn->WaitForKey, &Index);
    EFI_INPUT_KEY Key;
    if (EFI_ERROR(gSt->ConIn->ReadKeyStroke(gSt->ConIn, &Key))) {
      continue;
    }
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      break;
    }
    if (Used + 1 < ARRAY_SIZE(Line)) {
      Line[Used++] = Key.UnicodeChar != 0 ? Key.UnicodeChar : (CHAR16)(u'@' + Key.ScanCode);
    }
  }
  Line[Used] = 0;
  Print(u"keys: [");
  Print(Line);
  Print(u"]\r\n");
  return EFI_SUCCESS;
}

EFI_STATUS SetVar(const CHAR16 *Name, const CHAR16 *Value) {
  return gSt->RuntimeServices->SetVariable(
      (CHAR16 *)Name, &gHelloVariableGuid,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
      WideLength(Value) * sizeof(CHAR16), (VOID *)Value);
}

EFI_STATUS GetVar(const CHAR16 *Name) {
  CHAR16 Value[128];
  UINTN Size = sizeof(Value) - sizeof(CHAR16);
  EFI_STATUS Status =
      gSt->RuntimeServices->GetVariable((CHAR16 *)Name, &gHelloVariableGuid, nullptr, &Size, Value);
  Print(Name);
  if (EFI_ERROR(Status)) {
    Print(u" not found\r\n");
    return Status;
  }
  Value[Size / sizeof(CHAR16)] = 0;
  Print(u"=");
  Print(Value);
  Print(u"\r\n");
  return EFI_SUCCESS;
}

}  // namespace

EFI_IMAGE_ENTRY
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

  Words Args;
  SplitWords(Options, Count, Args);
  if (Args.Count >= 2 && Is(Args.Word[1], u"keys")) {
    return EchoKeys();
  }
  if (Args.Count >= 4 && Is(Args.Word[1], u"setvar")) {
    return SetVar(Args.Word[2], Args.Word[3]);
  }
  if (Args.Count >= 3 && Is(Args.Word[1], u"getvar")) {
    return GetVar(Args.Word[2]);
  }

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
