// The test application of image starting. It needs nothing but the system
// table and the protocols a shell puts on its handle, so what it reports is
// exactly what the shell handed over.
//
// Report, through the StdOut of its parameters protocol (ConOut without one):
//   load options: [TEXT] N      the raw load options and their size in bytes
//   argc: N                     then argv[I]: [WORD] for every word
// and "stderr: ShellArgsApp" through StdErr. Then its words, in order:
//   env NAME          prints "env NAME=[VALUE]" or "env NAME unset"
//   setenv NAME VAL   stores the volatile shell variable NAME
//   setnv NAME VAL    stores the non-volatile shell variable NAME
//   exit N            returns the status N (decimal)
//   fail N            leaves through Exit with the error N
//   exec LINE...      calls the shell protocol's Execute with the rest of
//                     the load options and prints
//                     "exec: status 0xS code 0xC", then returns EFI_SUCCESS
#include <Uefi.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

namespace {

EFI_SYSTEM_TABLE *gSt;
EFI_FILE_PROTOCOL *gOut;

// A pointer in initialised data holds the right address only once the
// loader has applied the image's base relocations, so every load of this
// image checks them.
const CHAR16 kImageName[] = u"ShellArgsApp";
const CHAR16 *volatile gImageName = kImageName;

constexpr EFI_GUID kShellVariableGuid = {0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};

UINTN Length(const CHAR16 *Text) {
  UINTN N = 0;
  while (Text[N] != 0) {
    N++;
  }
  return N;
}

void WriteTo(EFI_FILE_PROTOCOL *File, const CHAR16 *Text) {
  if (File == nullptr) {
    gSt->ConOut->OutputString(gSt->ConOut, const_cast<CHAR16 *>(Text));
    return;
  }
  UINTN Size = Length(Text) * sizeof(CHAR16);
  File->Write(File, &Size, const_cast<CHAR16 *>(Text));
}
void Print(const CHAR16 *Text) { WriteTo(gOut, Text); }

void PrintChars(const CHAR16 *Text, UINTN Count) {
  CHAR16 One[2] = {0, 0};
  for (UINTN I = 0; I < Count; I++) {
    One[0] = Text[I] == 0 ? u'0' : Text[I];
    Print(One);
  }
}

void PrintNumber(UINT64 Value, UINT32 Base) {
  CHAR16 Digits[24];
  UINTN At = 23;
  Digits[At] = 0;
  do {
    UINT32 Digit = (UINT32)(Value % Base);
    Digits[--At] = (CHAR16)(Digit < 10 ? u'0' + Digit : u'A' + Digit - 10);
    Value /= Base;
  } while (Value != 0 && At > 0);
  Print(&Digits[At]);
}

bool Same(const CHAR16 *A, const CHAR16 *B) {
  for (; *A != 0 && *A == *B; A++, B++) {
  }
  return *A == *B;
}

UINT64 Decimal(const CHAR16 *Text) {
  UINT64 N = 0;
  for (; *Text >= u'0' && *Text <= u'9'; Text++) {
    N = N * 10 + (UINT64)(*Text - u'0');
  }
  return N;
}

void PrintEnv(const CHAR16 *Name) {
  CHAR16 Value[128];
  UINTN Size = sizeof(Value) - sizeof(CHAR16);
  EFI_GUID Guid = kShellVariableGuid;
  EFI_STATUS Status = gSt->RuntimeServices->GetVariable(const_cast<CHAR16 *>(Name), &Guid, nullptr, &Size, Value);
  Print(u"env ");
  Print(Name);
  if (EFI_ERROR(Status)) {
    Print(u" unset\r\n");
    return;
  }
  Value[Size / sizeof(CHAR16)] = 0;
  Print(u"=[");
  Print(Value);
  Print(u"]\r\n");
}

void SetEnv(const CHAR16 *Name, const CHAR16 *Value, UINT32 Attributes) {
  EFI_GUID Guid = kShellVariableGuid;
  gSt->RuntimeServices->SetVariable(const_cast<CHAR16 *>(Name), &Guid, Attributes, Length(Value) * sizeof(CHAR16),
                                    const_cast<CHAR16 *>(Value));
}

// The text after the word "exec" of the load options, or nullptr.
CHAR16 *ExecLine(CHAR16 *Options, UINTN Count) {
  for (UINTN I = 0; I + 5 <= Count; I++) {
    if ((I == 0 || Options[I - 1] == u' ') && Options[I] == u'e' && Options[I + 1] == u'x' &&
        Options[I + 2] == u'e' && Options[I + 3] == u'c' && Options[I + 4] == u' ') {
      return &Options[I + 5];
    }
  }
  return nullptr;
}

EFI_STATUS Exec(EFI_HANDLE ImageHandle, CHAR16 *Line) {
  EFI_GUID Guid = gEfiShellProtocolGuid;
  EFI_SHELL_PROTOCOL *Shell = nullptr;
  if (EFI_ERROR(gSt->BootServices->LocateProtocol(&Guid, nullptr, (VOID **)&Shell)) || Shell == nullptr) {
    Print(u"exec: no shell\r\n");
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Parent = ImageHandle;
  EFI_STATUS Code = 0x5A5A;
  EFI_STATUS Status = Shell->Execute(&Parent, Line, nullptr, &Code);
  Print(u"exec: status 0x");
  PrintNumber((UINT64)Status, 16);
  Print(u" code 0x");
  PrintNumber((UINT64)Code, 16);
  Print(u"\r\n");
  return EFI_SUCCESS;
}

}  // namespace

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gSt = SystemTable;
  if (gImageName[0] != u'S') {
    return EFI_LOAD_ERROR;
  }
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;

  EFI_GUID ParametersGuid = gEfiShellParametersProtocolGuid;
  EFI_SHELL_PARAMETERS_PROTOCOL *Params = nullptr;
  if (EFI_ERROR(Bs->OpenProtocol(ImageHandle, &ParametersGuid, (VOID **)&Params, ImageHandle, nullptr,
                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    Params = nullptr;
  }
  gOut = Params != nullptr ? (EFI_FILE_PROTOCOL *)Params->StdOut : nullptr;

  EFI_GUID LoadedGuid = gEfiLoadedImageProtocolGuid;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(ImageHandle, &LoadedGuid, (VOID **)&Loaded)) || Loaded == nullptr) {
    Print(u"no loaded image protocol\r\n");
    return EFI_LOAD_ERROR;
  }
  CHAR16 *Options = (CHAR16 *)Loaded->LoadOptions;
  UINTN Count = Options != nullptr ? Loaded->LoadOptionsSize / sizeof(CHAR16) : 0;
  UINTN Shown = Count;
  while (Shown > 0 && Options[Shown - 1] == 0) {
    Shown--;
  }
  Print(u"load options: [");
  PrintChars(Options, Shown);
  Print(u"] ");
  PrintNumber(Loaded->LoadOptionsSize, 10);
  Print(u"\r\n");

  if (Params == nullptr) {
    Print(u"no parameters\r\n");
    return EFI_SUCCESS;
  }
  Print(u"argc: ");
  PrintNumber(Params->Argc, 10);
  Print(u"\r\n");
  for (UINTN I = 0; I < Params->Argc; I++) {
    Print(u"argv[");
    PrintNumber(I, 10);
    Print(u"]: [");
    Print(Params->Argv[I] != nullptr ? Params->Argv[I] : u"(null)");
    Print(u"]\r\n");
  }
  if (Params->StdErr != nullptr) {
    WriteTo((EFI_FILE_PROTOCOL *)Params->StdErr, u"stderr: ShellArgsApp\r\n");
  }

  for (UINTN I = 1; I < Params->Argc; I++) {
    const CHAR16 *Word = Params->Argv[I];
    const CHAR16 *Next = I + 1 < Params->Argc ? Params->Argv[I + 1] : nullptr;
    const CHAR16 *Third = I + 2 < Params->Argc ? Params->Argv[I + 2] : nullptr;
    if (Same(Word, u"exec")) {
      CHAR16 *Line = ExecLine(Options, Shown);
      return Exec(ImageHandle, Line != nullptr ? Line : (CHAR16 *)u"");
    }
    if (Next == nullptr) {
      break;
    }
    if (Same(Word, u"env")) {
      PrintEnv(Next);
      I++;
    } else if (Same(Word, u"exit")) {
      return (EFI_STATUS)Decimal(Next);
    } else if (Same(Word, u"fail")) {
      Bs->Exit(ImageHandle, ENCODE_ERROR(Decimal(Next)), 0, nullptr);
      return EFI_ABORTED;
    } else if ((Same(Word, u"setenv") || Same(Word, u"setnv")) && Third != nullptr) {
      UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | (Same(Word, u"setnv") ? EFI_VARIABLE_NON_VOLATILE : 0);
      SetEnv(Next, Third, Attributes);
      I += 2;
    }
  }
  return EFI_SUCCESS;
}
