// The image starter. Everything that can be refused is checked and built
// before StartImage; a refused image is unloaded at once, a started one is
// the platform's to unload.
//
//   copy line -> LoadImage -> application? -> load options -> environment
//     -> Argv -> install parameters -> StartImage -> uninstall -> restore
#include "ShellImageInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

#include "../ArgSplit/ShellArgSplit.h"

SHELL_IMAGE_SERVICES mShellImageServices;

namespace {

// A copy of Line in which every '^' directly before '#' is gone: the caret
// kept the '#' from starting a comment, and the image is to see the '#'.
CHAR16 *ImageLineCopy(const CHAR16 *Line) {
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Line), Line));
  if (Copy == NULL) {
    return NULL;
  }
  CHAR16 *To = Copy;
  for (const CHAR16 *From = Copy; *From != 0; From++) {
    if (From[0] == u'^' && From[1] == u'#') {
      continue;
    }
    *To++ = *From;
  }
  *To = 0;
  return Copy;
}

// The first entry of Argv made the image's shell path, so the image sees
// the name it was found by whatever the user typed. An image on no mapped
// file system keeps the word of the line.
EFI_STATUS ImageArgvPutPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_SHELL_PARAMETERS_PROTOCOL *Params) {
  if (mShellImageServices.FilePathFromDevicePath == NULL) {
    return EFI_SUCCESS;
  }
  PoolPtr<CHAR16> Path(mShellImageServices.FilePathFromDevicePath(DevicePath));
  if (Path.Get() == NULL) {
    return EFI_SUCCESS;
  }
  if (Params->Argc == 0) {
    auto **Argv = static_cast<CHAR16 **>(PoolAllocZero(sizeof(CHAR16 *)));
    if (Argv == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Params->Argv != NULL) {
      PoolFree(Params->Argv);
    }
    Params->Argv = Argv;
    Params->Argc = 1;
  } else if (Params->Argv[0] != NULL) {
    PoolFree(Params->Argv[0]);
  }
  Params->Argv[0] = Path.Release();
  return EFI_SUCCESS;
}

// What one start holds, freed in one place whichever step ended it.
struct ImageStart {
  CHAR16 *Line = NULL;
  EFI_HANDLE Handle = NULL;
  BOOLEAN Started = FALSE;
  BOOLEAN EnvSaved = FALSE;
  LIST_LINK SavedEnv;
  EFI_SHELL_PARAMETERS_PROTOCOL Params = {};
};

EFI_STATUS ImageStartEnd(ImageStart &Start, EFI_STATUS Status) {
  if (Start.Handle != NULL && !Start.Started) {
    gBS->UnloadImage(Start.Handle);
  }
  ShellParamsFreeArgv(Start.Params.Argv, Start.Params.Argc);
  if (Start.EnvSaved) {
    EFI_STATUS Restored = ShellImageEnvRestore(&Start.SavedEnv);
    if (!EFI_ERROR(Status)) {
      Status = Restored;
    }
  } else if (Start.Started) {
    // The image may have set shell variables past the shell's own setter.
    ShellImageEnvReload();
  }
  if (Start.Line != NULL) {
    PoolFree(Start.Line);
  }
  return Status;
}

}  // namespace

VOID ShellImageBind(const SHELL_IMAGE_SERVICES *Services) {
  if (Services == NULL) {
    MemZero(&mShellImageServices, sizeof(mShellImageServices));
  } else {
    mShellImageServices = *Services;
  }
}

EFI_STATUS ShellStartImageEx(EFI_HANDLE *ParentImageHandle, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                             const CHAR16 *CmdLine, const CHAR16 *const *Environment,
                             EFI_STATUS *StartImageStatus) {
  if (ParentImageHandle == NULL || DevicePath == NULL || CmdLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Load options carry their size in 32 bits, and no shell string may pass
  // the string limit; the line is measured without trusting either.
  if (StrnLenS(CmdLine, PcdMaximumUnicodeStringLength + 1) > PcdMaximumUnicodeStringLength) {
    return EFI_INVALID_PARAMETER;
  }
  static_assert((PcdMaximumUnicodeStringLength + 1) * sizeof(CHAR16) <= MAX_UINT32);
  ImageStart Start;
  InitEmptyList(&Start.SavedEnv);
  Start.Line = ImageLineCopy(CmdLine);
  if (Start.Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS Status = gBS->LoadImage(/* BootPolicy */ FALSE, *ParentImageHandle,
                                     const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath), NULL, 0, &Start.Handle);
  if (EFI_ERROR(Status)) {
    // A refused image (EFI_SECURITY_VIOLATION) comes with a handle that
    // must not stay loaded.
    return ImageStartEnd(Start, Status);
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  Status = gBS->HandleProtocol(Start.Handle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid),
                               reinterpret_cast<VOID **>(&Loaded));
  if (!EFI_ERROR(Status) && Loaded == NULL) {
    Status = EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(Status)) {
    return ImageStartEnd(Start, Status);
  }
  if (Loaded->ImageCodeType != EfiLoaderCode) {
    if (mShellImageServices.ReportNotApplication != NULL) {
      mShellImageServices.ReportNotApplication();
    }
    return ImageStartEnd(Start, EFI_SUCCESS);
  }
  Loaded->LoadOptions = Start.Line;
  Loaded->LoadOptionsSize = static_cast<UINT32>(StrSize(Start.Line));

  if (Environment != NULL) {
    Status = ShellImageEnvApply(Environment, &Start.SavedEnv);
    if (EFI_ERROR(Status)) {
      return ImageStartEnd(Start, Status);
    }
    Start.EnvSaved = TRUE;
  }

  EFI_SHELL_PARAMETERS_PROTOCOL *Shell =
      mShellImageServices.Parameters != NULL ? mShellImageServices.Parameters() : NULL;
  if (Shell != NULL) {
    Start.Params.StdIn = Shell->StdIn;
    Start.Params.StdOut = Shell->StdOut;
    Start.Params.StdErr = Shell->StdErr;
  }
  Status = ShellParamsSplitCommandLine(Start.Line, /* StripQuotes */ TRUE, &Start.Params.Argv, &Start.Params.Argc);
  if (!EFI_ERROR(Status)) {
    Status = ImageArgvPutPath(DevicePath, &Start.Params);
  }
  if (EFI_ERROR(Status)) {
    return ImageStartEnd(Start, Status);
  }

  EFI_HANDLE Handle = Start.Handle;
  Status = gBS->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&gEfiShellParametersProtocolGuid),
                                         EFI_NATIVE_INTERFACE, &Start.Params);
  if (EFI_ERROR(Status)) {
    return ImageStartEnd(Start, Status);
  }
  Start.Started = TRUE;
  EFI_STATUS ImageStatus = gBS->StartImage(Start.Handle, NULL, NULL);
  if (StartImageStatus != NULL) {
    *StartImageStatus = ImageStatus;
  }
  // The image may have taken its parameters off its handle already, and an
  // application's handle goes once nothing is left on it; neither is a
  // fault of the start.
  gBS->UninstallProtocolInterface(Start.Handle, const_cast<EFI_GUID *>(&gEfiShellParametersProtocolGuid),
                                  &Start.Params);
  return ImageStartEnd(Start, EFI_SUCCESS);
}

EFI_STATUS ShellStartImage(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *CmdLine,
                           EFI_STATUS *ExitStatus) {
  EFI_HANDLE Parent = gImageHandle;
  return ShellStartImageEx(&Parent, DevicePath, CmdLine, NULL, ExitStatus);
}
