// Finding the shell this image runs under. A shell of this revision puts
// its parameters instance on the image handle of every command and image it
// starts, and its protocol there or on its own handle; an older shell puts
// its environment and interface protocols there instead. The file work of
// the library goes through one table filled from whichever was found.
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellLibInternal.h"

// Looks up the protocols of the shell that started the image and keeps them in globals the library
// reads, so callers need not know which shell revision they run under. ShellLibLocateProtocols
// prefers the current shell protocol and falls back to the older environment and interface pair;
// it then fills gShellFileOps to match and tells the output side through BindOutput.
// ShellLibReleaseProtocols closes and forgets what was found, and ShellLibRebind runs the two in
// that order. ShellArgsParse reads the same globals, so it sees a command line only after a
// successful lookup.
EFI_SHELL_PROTOCOL *gEfiShellProtocol = NULL;
EFI_SHELL_PARAMETERS_PROTOCOL *gEfiShellParametersProtocol = NULL;
EFI_SHELL_ENVIRONMENT2 *mEfiShellEnvironment2 = NULL;
EFI_SHELL_INTERFACE *mEfiShellInterface = NULL;
SHELL_FILE_OPS gShellFileOps = {};

namespace {

// Set when the environment came from the handle search, because CloseProtocol must name the handle
// the protocol was opened on. NULL stands for the image handle.
EFI_HANDLE mEnvironmentHandle = NULL;

// The open is recorded with gImageHandle as the agent, so a matching CloseProtocol has to pass the
// same agent. Failure is folded into NULL, which callers test instead of a status.
VOID *OpenOn(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  VOID *Interface = NULL;
  EFI_STATUS Status =
      gBS->OpenProtocol(Handle, (EFI_GUID *)&Guid, &Interface, gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  return EFI_ERROR(Status) ? NULL : Interface;
}

// NULL is tested first, so the result of a failed OpenOn can be passed straight in.
BOOLEAN RightRevision(const EFI_SHELL_ENVIRONMENT2 *Environment) {
  return Environment != NULL && CompareGuid(&Environment->Signature, &gShellEnvironment2SignatureGuid);
}

// The older shell's environment: on the image handle, else the first
// handle whose environment carries the right signature.
EFI_STATUS FindEnvironment(VOID) {
  EFI_SHELL_ENVIRONMENT2 *Environment =
      (EFI_SHELL_ENVIRONMENT2 *)OpenOn(gImageHandle, gShellEnvironment2ProtocolGuid);
  if (RightRevision(Environment)) {
    mEfiShellEnvironment2 = Environment;
    return EFI_SUCCESS;
  }
  UINTN Size = 0;
  // With a Size of 0 the call answers EFI_BUFFER_TOO_SMALL when handles exist and stores the bytes
  // needed. Other outcomes leave nothing to search, and a success code among them becomes
  // EFI_NOT_FOUND so the caller does not take it for a find.
  EFI_STATUS Status = gBS->LocateHandle(ByProtocol, (EFI_GUID *)&gShellEnvironment2ProtocolGuid, NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  EFI_HANDLE *Handles = (EFI_HANDLE *)PoolAllocZero(Size);
  if (Handles == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gBS->LocateHandle(ByProtocol, (EFI_GUID *)&gShellEnvironment2ProtocolGuid, NULL, &Size, Handles);
  if (!EFI_ERROR(Status)) {
    // Stays the result unless a handle passes the signature test. Size is in bytes, so with 8-byte
    // handles a Size of 24 gives three rounds.
    Status = EFI_NOT_FOUND;
    for (UINTN I = 0; I < Size / sizeof(EFI_HANDLE); I++) {
      Environment = (EFI_SHELL_ENVIRONMENT2 *)OpenOn(Handles[I], gShellEnvironment2ProtocolGuid);
      if (RightRevision(Environment)) {
        mEfiShellEnvironment2 = Environment;
        mEnvironmentHandle = Handles[I];
        Status = EFI_SUCCESS;
        break;
      }
    }
  }
  PoolFree(Handles);
  return Status;
}

// Needs gEfiShellProtocol to be set. Its members are stored directly, without wrappers, since they
// already take a SHELL_FILE_HANDLE.
VOID UseShellFileOps(VOID) {
  gShellFileOps.GetFileInfo = gEfiShellProtocol->GetFileInfo;
  gShellFileOps.SetFileInfo = gEfiShellProtocol->SetFileInfo;
  gShellFileOps.ReadFile = gEfiShellProtocol->ReadFile;
  gShellFileOps.WriteFile = gEfiShellProtocol->WriteFile;
  gShellFileOps.CloseFile = gEfiShellProtocol->CloseFile;
  gShellFileOps.DeleteFile = gEfiShellProtocol->DeleteFile;
  gShellFileOps.GetFilePosition = gEfiShellProtocol->GetFilePosition;
  gShellFileOps.SetFilePosition = gEfiShellProtocol->SetFilePosition;
  gShellFileOps.FlushFile = gEfiShellProtocol->FlushFile;
  gShellFileOps.GetFileSize = gEfiShellProtocol->GetFileSize;
}

// Under an older shell a file handle is an EFI_FILE_PROTOCOL pointer, which
// the file handle library's routines take.
EFI_FILE_HANDLE AsFile(SHELL_FILE_HANDLE Handle) { return (EFI_FILE_HANDLE)Handle; }
EFI_FILE_INFO *EFIAPI OldGetInfo(SHELL_FILE_HANDLE H) { return EfiFileGetInfo(AsFile(H)); }
EFI_STATUS EFIAPI OldSetInfo(SHELL_FILE_HANDLE H, const EFI_FILE_INFO *I) {
  return EfiFileSetInfo(AsFile(H), (EFI_FILE_INFO *)I);
}
EFI_STATUS EFIAPI OldRead(SHELL_FILE_HANDLE H, UINTN *S, VOID *B) { return EfiFileRead(AsFile(H), S, B); }
EFI_STATUS EFIAPI OldWrite(SHELL_FILE_HANDLE H, UINTN *S, VOID *B) { return EfiFileWrite(AsFile(H), S, B); }
EFI_STATUS EFIAPI OldClose(SHELL_FILE_HANDLE H) { return EfiFileClose(AsFile(H)); }
EFI_STATUS EFIAPI OldDelete(SHELL_FILE_HANDLE H) { return EfiFileDelete(AsFile(H)); }
EFI_STATUS EFIAPI OldGetPosition(SHELL_FILE_HANDLE H, UINT64 *P) { return EfiFileGetPosition(AsFile(H), P); }
EFI_STATUS EFIAPI OldSetPosition(SHELL_FILE_HANDLE H, UINT64 P) { return EfiFileSetPosition(AsFile(H), P); }
EFI_STATUS EFIAPI OldFlush(SHELL_FILE_HANDLE H) { return EfiFileFlush(AsFile(H)); }
EFI_STATUS EFIAPI OldGetSize(SHELL_FILE_HANDLE H, UINT64 *S) { return EfiFileGetSize(AsFile(H), S); }

VOID UseFileHandleOps(VOID) {
  // The initialisers are positional, so their order must follow the field order of SHELL_FILE_OPS.
  gShellFileOps = SHELL_FILE_OPS{OldGetInfo, OldSetInfo,     OldRead,        OldWrite, OldClose,
                                 OldDelete,  OldGetPosition, OldSetPosition, OldFlush, OldGetSize};
}

// Chooses the output binding from the globals as they stand, so it has to run after they change.
// Each pair counts only when complete: a shell protocol without its parameters does not bind the
// current shell.
VOID BindOutput(VOID) {
  SHELL_OUTPUT_BINDING Binding = {};
  if (gEfiShellProtocol != NULL && gEfiShellParametersProtocol != NULL) {
    Binding.Shell = gEfiShellProtocol;
    Binding.Parameters = gEfiShellParametersProtocol;
    ShellOutputBind(&Binding);
  } else if (mEfiShellEnvironment2 != NULL && mEfiShellInterface != NULL) {
    Binding.OldStdOut = mEfiShellInterface->StdOut;
    // The address is passed, not the count, so a later change of RedirArgc can be seen through it.
    Binding.OldRedirectionCount = &mEfiShellInterface->RedirArgc;
    Binding.OldBreakRequested = mEfiShellEnvironment2->GetExecutionBreak;
    ShellOutputBind(&Binding);
  } else {
    ShellOutputBind(NULL);
  }
}

}  // namespace

// Resets the state without closing a protocol, unlike ShellLibReleaseProtocols.
VOID ShellLibClearProtocols(VOID) {
  gEfiShellProtocol = NULL;
  gEfiShellParametersProtocol = NULL;
  mEfiShellEnvironment2 = NULL;
  mEfiShellInterface = NULL;
  mEnvironmentHandle = NULL;
  gShellFileOps = SHELL_FILE_OPS{};
  ShellOutputBind(NULL);
}

EFI_STATUS ShellLibLocateProtocols(VOID) {
  gEfiShellProtocol = (EFI_SHELL_PROTOCOL *)OpenOn(gImageHandle, gEfiShellProtocolGuid);
  // The protocol need not sit on the image handle, so the whole handle database is asked next.
  if (gEfiShellProtocol == NULL) {
    VOID *Found = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gEfiShellProtocolGuid, NULL, &Found))) {
      gEfiShellProtocol = (EFI_SHELL_PROTOCOL *)Found;
    }
  }
  gEfiShellParametersProtocol = (EFI_SHELL_PARAMETERS_PROTOCOL *)OpenOn(gImageHandle, gEfiShellParametersProtocolGuid);
  // The older protocols are looked for only when the current one is missing, so the current shell
  // wins if both are present.
  if (gEfiShellProtocol == NULL) {
    EFI_STATUS Status = FindEnvironment();
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Status: 0x%08x\r\n", Status));
      mEfiShellEnvironment2 = NULL;
    }
    // Opened even when no environment was found, because ShellArgsParse can take its words from
    // the interface alone.
    mEfiShellInterface = (EFI_SHELL_INTERFACE *)OpenOn(gImageHandle, gShellInterfaceProtocolGuid);
  }
  BindOutput();
  // The shell protocol alone decides success here; the parameters instance may still be NULL.
  if (gEfiShellProtocol != NULL) {
    UseShellFileOps();
    return EFI_SUCCESS;
  }
  if (mEfiShellEnvironment2 != NULL && mEfiShellInterface != NULL) {
    UseFileHandleOps();
    return EFI_SUCCESS;
  }
  // With an empty table the ShellHandle wrappers answer EFI_UNSUPPORTED, or NULL for the file
  // info, instead of calling through a stale pointer.
  gShellFileOps = SHELL_FILE_OPS{};
  return EFI_NOT_FOUND;
}

// ImageHandle serves as both handle and agent in the closes, so it must be the gImageHandle that
// OpenOn used. Close failures are not reported; the result is EFI_SUCCESS in every case.
EFI_STATUS ShellLibReleaseProtocols(EFI_HANDLE ImageHandle) {
  if (mEfiShellEnvironment2 != NULL) {
    EFI_HANDLE On = mEnvironmentHandle != NULL ? mEnvironmentHandle : ImageHandle;
    if (!EFI_ERROR(gBS->CloseProtocol(On, (EFI_GUID *)&gShellEnvironment2ProtocolGuid, ImageHandle, NULL))) {
      mEfiShellEnvironment2 = NULL;
      mEnvironmentHandle = NULL;
    }
  }
  if (mEfiShellInterface != NULL &&
      !EFI_ERROR(gBS->CloseProtocol(ImageHandle, (EFI_GUID *)&gShellInterfaceProtocolGuid, ImageHandle, NULL))) {
    mEfiShellInterface = NULL;
  }
  if (gEfiShellProtocol != NULL &&
      !EFI_ERROR(gBS->CloseProtocol(ImageHandle, (EFI_GUID *)&gEfiShellProtocolGuid, ImageHandle, NULL))) {
    gEfiShellProtocol = NULL;
  }
  if (gEfiShellParametersProtocol != NULL &&
      !EFI_ERROR(gBS->CloseProtocol(ImageHandle, (EFI_GUID *)&gEfiShellParametersProtocolGuid, ImageHandle, NULL))) {
    gEfiShellParametersProtocol = NULL;
  }
  // A protocol found elsewhere than on the image handle was never opened
  // there; the binding forgets it all the same.
  gEfiShellProtocol = NULL;
  gEfiShellParametersProtocol = NULL;
  mEfiShellEnvironment2 = NULL;
  mEfiShellInterface = NULL;
  // All four pointers are NULL by now, so this takes the last branch and unbinds the output.
  BindOutput();
  return EFI_SUCCESS;
}

EFI_STATUS ShellLibRebind(VOID) {
  EFI_STATUS Status = ShellLibReleaseProtocols(gImageHandle);
  ASSERT_EFI_ERROR(Status);
  return ShellLibLocateProtocols();
}

// Picks the source of the words: the parameters protocol first, then the older interface, then
// nothing. Finding no words is a success with a NULL package, so callers must test *Package as
// well as the status.
EFI_STATUS ShellArgsParse(const SHELL_OPTION_SPEC *OptionTable, SHELL_ARG_PACKAGE **Package, CHAR16 **ProblemParam,
                          BOOLEAN AlwaysAllowNumbers) {
  if (Package == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gEfiShellParametersProtocol != NULL) {
    return ShellArgsParseParameters(gEfiShellParametersProtocol, gEfiShellProtocol, OptionTable, Package,
                                    ProblemParam, AlwaysAllowNumbers);
  }
  if (mEfiShellInterface != NULL) {
    if (mEfiShellInterface->Argc == 0) {
      *Package = NULL;
      return EFI_SUCCESS;
    }
    return ShellArgsParseArgv(TRUE, OptionTable, Package, ProblemParam, mEfiShellInterface->Argv,
                              mEfiShellInterface->Argc, AlwaysAllowNumbers, NULL);
  }
  // No shell at all: a command without words.
  *Package = NULL;
  return EFI_SUCCESS;
}
