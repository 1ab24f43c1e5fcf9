// Shell paths and wild cards from outside, through the Shell's file
// members and on to the host storage: a path to a device path and back,
// the wild-card search and the file list of a pattern, opening by name,
// creating and deleting, and the current directory. The input is one
// UCS-2 pattern; the file system holds a small tree with names of both
// cases, blanks and a dot folder. Nothing may appear outside the file
// system's folder (the machine checks).
#include "ShellFuzz.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::u16string gPattern;

void FreeList(EFI_SHELL_FILE_INFO *&List) {
  if (List != nullptr) {
    gEfiShellProtocol->FreeFileList(&List);
    List = nullptr;
  }
}

void TryPattern() {
  EFI_SHELL_PROTOCOL *Shell = gEfiShellProtocol;
  CHAR16 *Pattern = (CHAR16 *)gPattern.c_str();

  EFI_DEVICE_PATH_PROTOCOL *Path = Shell->GetDevicePathFromFilePath(Pattern);
  if (Path != nullptr) {
    CHAR16 *Back = Shell->GetFilePathFromDevicePath(Path);
    if (Back != nullptr) {
      PoolFree(Back);
    }
    PoolFree(Path);
  }

  EFI_SHELL_FILE_INFO *List = nullptr;
  if (!EFI_ERROR(Shell->FindFiles(Pattern, &List)) && List != nullptr) {
    Shell->RemoveDupInFileList(&List);
  }
  FreeList(List);
  if (!EFI_ERROR(Shell->OpenFileList(Pattern, EFI_FILE_MODE_READ, &List))) {
    FreeList(List);
  }
  FreeList(List);

  SHELL_FILE_HANDLE File = nullptr;
  if (!EFI_ERROR(Shell->OpenFileByName(Pattern, &File, EFI_FILE_MODE_READ)) && File != nullptr) {
    UINT64 Size = 0;
    Shell->GetFileSize(File, &Size);
    Shell->CloseFile(File);
  }
  File = nullptr;
  if (!EFI_ERROR(Shell->CreateFile(Pattern, 0, &File)) && File != nullptr) {
    Shell->DeleteFile(File);
  }

  Shell->SetCurDir(nullptr, Pattern);
  const CHAR16 *Cwd = Shell->GetCurDir(nullptr);
  (void)Cwd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  gPattern = ShellFuzz::Utf16(Data, Size);
  // Whatever follows a NUL is not part of the pattern.
  gPattern = gPattern.substr(0, gPattern.find(u'\0'));
  ShellFuzz::Machine M;
  M.Options = u"-nomap -noversion -nointerrupt -noconsolein -exit fuzz-probe";
  M.Files = {
      {"a.txt", "a"},
      {"B.TXT", "b"},
      {"with blank.nsh", "echo"},
      {"sub/", ""},
      {"sub/c.efi", "not an image"},
      {"sub/deep/", ""},
      {"sub/deep/d", "d"},
      {".dot/", ""},
  };
  // A pattern that names a folder creates nothing and deletes the folder.
  M.FoldersStay = false;
  M.Probe = TryPattern;
  ShellFuzz::Run(M);
  return 0;
}
