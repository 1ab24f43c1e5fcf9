// Page files from outside through the title and section reader. The first
// byte picks the command and the section list; the rest is the file, read
// through a file object over those bytes (ASCII, or UCS-2 after a 0xFEFF
// tag). A success must give a whole pool string of CR LF ended lines, and
// every pool block must come back.
#include <Host/Platform.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>

#include <LibraryPlatform.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../ShellHelp.h"

namespace {

struct ByteFile {
  EFI_FILE_PROTOCOL File;
  const uint8_t *Data;
  UINT64 Size;
  UINT64 Position;
};

ByteFile *Of(SHELL_FILE_HANDLE Handle) { return (ByteFile *)Handle; }

EFI_STATUS EFIAPI Read(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  ByteFile *F = Of(Handle);
  UINT64 Left = F->Size - F->Position;
  if (*Size > Left) {
    *Size = (UINTN)Left;
  }
  for (UINTN Index = 0; Index < *Size; Index++) {
    ((uint8_t *)Buffer)[Index] = F->Data[F->Position + Index];
  }
  F->Position += *Size;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetPosition(SHELL_FILE_HANDLE Handle, UINT64 *Position) {
  *Position = Of(Handle)->Position;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetPosition(SHELL_FILE_HANDLE Handle, UINT64 Position) {
  if (Position > Of(Handle)->Size) {
    return EFI_INVALID_PARAMETER;
  }
  Of(Handle)->Position = Position;
  return EFI_SUCCESS;
}

const CHAR16 *const kCommands[] = {u"ls", u"LS", u"fs0:\\ls.efi", u"l", u"", u"a"};
const CHAR16 *const kSections[] = {nullptr, u"NAME", u"NAME,SYNOPSIS", u"", u"A,B,", u","};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // A cut line is reported on the debug port, which reaches the machine
  // model: its state must exist before the platform's exit handler is
  // registered, or it is destroyed before that handler resets it. A reset
  // makes every part of it.
  static bool MachineReady = (Host::ResetPlatform(), true);
  (void)MachineReady;
  StartLibraryPlatformOnce();
  if (Size == 0) {
    return 0;
  }
  gShellFileOps = SHELL_FILE_OPS{};
  gShellFileOps.ReadFile = Read;
  gShellFileOps.GetFilePosition = GetPosition;
  gShellFileOps.SetFilePosition = SetPosition;
  size_t Before = Host::Memory::Outstanding().size();
  ByteFile File = {{}, Data + 1, Size - 1, 0};
  const CHAR16 *Command = kCommands[Data[0] % 6];
  const CHAR16 *Sections = kSections[(Data[0] / 6) % 6];
  BOOLEAN Ascii = FALSE;
  CHAR16 *Help = nullptr;
  UINTN HelpSize = 0;
  EFI_STATUS Status = ShellManFindTitle(&File, Command, &Ascii);
  if (!EFI_ERROR(Status)) {
    Status = ShellManFindSections(&File, Sections, &Help, &HelpSize, Ascii);
  }
  if (Status == EFI_SUCCESS) {
    if (Help == nullptr) {
      std::abort();
    }
    UINTN Length = StrnLenS(Help, HelpSize / sizeof(CHAR16));
    if (Length < 2 || Length >= HelpSize / sizeof(CHAR16) || Help[Length - 2] != u'\r' || Help[Length - 1] != u'\n') {
      std::abort();
    }
  }
  if (Help != nullptr) {
    PoolFree(Help);
  }
  if (Host::Memory::Outstanding().size() != Before) {
    std::abort();
  }
  gShellFileOps = SHELL_FILE_OPS{};
  return 0;
}
