// The shell protocol instance: its member table, putting it in place at
// start-up over any older shell, and the environment, alias and state
// members. Members whose services the shell does not carry yet answer
// EFI_UNSUPPORTED (or NULL), as a shell without that service would.
#include "Shell.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

#include "../EnvStore/ShellEnvStore.h"
#include "../FileOps/ShellFileOps.h"
#include "../Help/ShellHelp.h"
#include "../Image/ShellImage.h"

namespace {

// Alias variables live under a GUID of their own.
constexpr EFI_GUID kShellAliasGuid = {0x0053D9D6, 0x2659, 0x4599, {0xA2, 0x6B, 0xEF, 0x45, 0x36, 0xE6, 0x31, 0xA9}};

// Reads a variable whole into pool; NULL when it is absent or unreadable.
// The result holds the value and a terminator after it.
CHAR16 *ReadTerminated(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 *Attributes) {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&Guid, Attributes, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  // Room for a terminator, and for one more byte when the stored size is odd.
  UINTN Room = Size + 2 * sizeof(CHAR16);
  if (Room < Size) {
    return NULL;
  }
  CHAR16 *Value = (CHAR16 *)PoolAllocZero(Room);
  if (Value == NULL) {
    return NULL;
  }
  Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&Guid, Attributes, &Size, Value);
  if (EFI_ERROR(Status)) {
    PoolFree(Value);
    return NULL;
  }
  return Value;
}

CHAR16 *LowerCaseCopy(const CHAR16 *Name) {
  CHAR16 *Copy = (CHAR16 *)PoolAllocCopy(StrSize(Name), Name);
  if (Copy != NULL) {
    for (CHAR16 *C = Copy; *C != 0; C++) {
      if (*C >= u'A' && *C <= u'Z') {
        *C = (CHAR16)(*C - u'A' + u'a');
      }
    }
  }
  return Copy;
}

// All names of the environment list: each NUL-ended, then two more NULs.
CHAR16 *AllEnvNames(VOID) {
  // Every expanded line asks for the names: the list is checked once per
  // walk, by GetFirstNode, and then followed link by link.
  UINTN Size = 2 * sizeof(CHAR16);
  for (LIST_LINK *L = GetFirstNode(&ShellEnvList); L != NULL && L != &ShellEnvList; L = L->ForwardLink) {
    Size += StrSize(BASE_CR(L, SHELL_ENV_NODE, Link)->Key);
  }
  CHAR16 *Names = (CHAR16 *)PoolAllocZero(Size);
  if (Names == NULL) {
    return NULL;
  }
  CHAR16 *At = Names;
  for (LIST_LINK *L = GetFirstNode(&ShellEnvList); L != NULL && L != &ShellEnvList; L = L->ForwardLink) {
    const CHAR16 *Key = BASE_CR(L, SHELL_ENV_NODE, Link)->Key;
    UINTN Bytes = StrSize(Key);
    MemCopy(At, Key, Bytes);
    At += Bytes / sizeof(CHAR16);
  }
  return Names;
}

const CHAR16 *EFIAPI ShellGetEnvEx(const CHAR16 *Name, UINT32 *Attributes) {
  if (Name == NULL) {
    return (const CHAR16 *)ShellBufferListAdd(AllEnvNames());
  }
  SHELL_ENV_NODE *Node = ShellEnvListFind(&ShellEnvList, Name);
  if (Node != NULL) {
    if (Attributes != NULL) {
      *Attributes = Node->Attributes;
    }
    return (const CHAR16 *)ShellBufferListAdd((CHAR16 *)PoolAllocCopy(StrSize(Node->Value), Node->Value));
  }
  // Set behind the shell's back (by an image, or in an older run): the list
  // is out of step with the store, so it is read again.
  CHAR16 *Value = ReadTerminated(Name, gShellVariableGuid, Attributes);
  if (Value == NULL) {
    return NULL;
  }
  ShellEnvListFree(&ShellEnvList);
  EFI_STATUS Status = ShellEnvListLoad(&ShellEnvList);
  ASSERT_EFI_ERROR(Status);
  return (const CHAR16 *)ShellBufferListAdd(Value);
}

const CHAR16 *EFIAPI ShellGetEnv(const CHAR16 *Name) { return ShellGetEnvEx(Name, NULL); }

EFI_STATUS EFIAPI ShellSetEnv(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  if (Name == NULL || *Name == 0 || ShellEnvIsReadOnly(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellInternalSetEnv(Name, Value, Volatile);
}

const CHAR16 *EFIAPI ShellGetAlias(const CHAR16 *Alias, BOOLEAN *Volatile) {
  if (Alias != NULL) {
    CHAR16 *Lower = LowerCaseCopy(Alias);
    if (Lower == NULL) {
      return NULL;
    }
    UINT32 Attributes = 0;
    CHAR16 *Value = ReadTerminated(Lower, kShellAliasGuid, &Attributes);
    PoolFree(Lower);
    if (Value != NULL && Volatile != NULL) {
      *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
    }
    return (const CHAR16 *)ShellBufferListAdd(Value);
  }
  // Every alias name, each followed by ';'.
  UINTN NameSize = 128;
  CHAR16 *VarName = (CHAR16 *)PoolAllocZero(NameSize);
  CHAR16 *List = NULL;
  while (VarName != NULL) {
    UINTN Size = NameSize;
    EFI_GUID Guid;
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, VarName, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      UINTN Grown = Size > NameSize * 2 ? Size : NameSize * 2;
      CHAR16 *Bigger = (CHAR16 *)PoolRealloc(NameSize, Grown, VarName);
      if (Bigger == NULL) {
        break;
      }
      VarName = Bigger;
      NameSize = Grown;
      continue;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    if (CompareGuid(&Guid, &kShellAliasGuid)) {
      CHAR16 *Longer = StrJoinFormat(List, u"%s;", VarName);
      if (Longer == NULL) {
        break;
      }
      if (List != NULL) {
        PoolFree(List);
      }
      List = Longer;
    }
  }
  if (VarName != NULL) {
    PoolFree(VarName);
  }
  return (const CHAR16 *)ShellBufferListAdd(List);
}

EFI_STATUS EFIAPI ShellSetAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile) {
  const CHAR16 *Target = Alias != NULL ? Alias : Command;
  if (Target != NULL && ShellBuiltinAliasMatches(Target)) {
    return EFI_ACCESS_DENIED;
  }
  return ShellInternalSetAlias(Command, Alias, Replace, Volatile);
}

BOOLEAN EFIAPI ShellBatchIsActive(VOID) { return ShellScriptStackTop() != NULL; }
BOOLEAN EFIAPI ShellIsRootShell(VOID) { return ShellInfoObject.StartedAsRoot; }
VOID EFIAPI ShellEnablePageBreak(VOID) { ShellInfoObject.PageBreakEnabled = TRUE; }
VOID EFIAPI ShellDisablePageBreak(VOID) { ShellInfoObject.PageBreakEnabled = FALSE; }
BOOLEAN EFIAPI ShellGetPageBreak(VOID) { return ShellInfoObject.PageBreakEnabled; }

// The file members that act on an open handle are the file handle
// library's own routines; a NULL handle is refused before they see it.
EFI_STATUS EFIAPI ShellReadFile(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer) {
  return File == NULL ? EFI_INVALID_PARAMETER : EfiFileRead((EFI_FILE_HANDLE)File, Size, Buffer);
}
EFI_STATUS EFIAPI ShellWriteFile(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer) {
  return File == NULL ? EFI_INVALID_PARAMETER : EfiFileWrite((EFI_FILE_HANDLE)File, Size, Buffer);
}
EFI_STATUS EFIAPI ShellDeleteFile(SHELL_FILE_HANDLE File) {
  return File == NULL ? EFI_INVALID_PARAMETER : EfiFileDelete((EFI_FILE_HANDLE)File);
}
EFI_FILE_INFO *EFIAPI ShellGetFileInfo(SHELL_FILE_HANDLE File) {
  return File == NULL ? NULL : EfiFileGetInfo((EFI_FILE_HANDLE)File);
}
EFI_STATUS EFIAPI ShellSetFileInfo(SHELL_FILE_HANDLE File, const EFI_FILE_INFO *Info) {
  return File == NULL ? EFI_INVALID_PARAMETER : EfiFileSetInfo((EFI_FILE_HANDLE)File, (EFI_FILE_INFO *)Info);
}
EFI_STATUS EFIAPI ShellGetFilePosition(SHELL_FILE_HANDLE File, UINT64 *Position) {
  return File == NULL ? EFI_INVALID_PARAMETER : EfiFileGetPosition((EFI_FILE_HANDLE)File, Position);
}
EFI_STATUS EFIAPI ShellSetFilePosition(SHELL_FILE_HANDLE File, UINT64 Position) {
  return File == NULL ? EFI_INVALID_PARAMETER : EfiFileSetPosition((EFI_FILE_HANDLE)File, Position);
}
EFI_STATUS EFIAPI ShellFlushFile(SHELL_FILE_HANDLE File) {
  return File == NULL ? EFI_INVALID_PARAMETER : EfiFileFlush((EFI_FILE_HANDLE)File);
}
EFI_STATUS EFIAPI ShellGetFileSize(SHELL_FILE_HANDLE File, UINT64 *Size) {
  return File == NULL ? EFI_INVALID_PARAMETER : EfiFileGetSize((EFI_FILE_HANDLE)File, Size);
}


VOID RestoreOldInstances(VOID) {
  while (!IsListEmpty(&ShellInfoObject.OldShellList)) {
    SHELL_OLD_INSTANCE *Old = BASE_CR(GetFirstNode(&ShellInfoObject.OldShellList), SHELL_OLD_INSTANCE, Link);
    UnlinkListEntry(&Old->Link);
    gBS->ReinstallProtocolInterface(Old->Handle, (EFI_GUID *)&gEfiShellProtocolGuid, &ShellProtocolInstance,
                                    Old->Interface);
    PoolFree(Old);
  }
}

}  // namespace

EFI_SHELL_PROTOCOL ShellProtocolInstance = {
    EfiShellExecute,
    ShellGetEnv,
    ShellSetEnv,
    ShellGetAlias,
    ShellSetAlias,
    EfiShellGetHelpText,
    ShellGetDevicePathFromMap,
    ShellGetMapFromDevicePath,
    EfiShellGetDevicePathFromFilePath,
    EfiShellGetFilePathFromDevicePath,
    ShellSetMap,
    ShellGetCurDir,
    ShellSetCurDir,
    EfiShellOpenFileList,
    EfiShellFreeFileList,
    EfiShellRemoveDupInFileList,
    ShellBatchIsActive,
    ShellIsRootShell,
    ShellEnablePageBreak,
    ShellDisablePageBreak,
    ShellGetPageBreak,
    ShellGetDeviceName,
    ShellGetFileInfo,
    ShellSetFileInfo,
    EfiShellOpenFileByName,
    EfiShellCloseFile,
    EfiShellCreateFile,
    ShellReadFile,
    ShellWriteFile,
    ShellDeleteFile,
    EfiShellDeleteFileByName,
    ShellGetFilePosition,
    ShellSetFilePosition,
    ShellFlushFile,
    EfiShellFindFiles,
    EfiShellFindFilesInDir,
    ShellGetFileSize,
    EfiShellOpenRoot,
    EfiShellOpenRootByHandle,
    NULL,
    SHELL_MAJOR_VERSION,
    SHELL_MINOR_VERSION,
    EfiShellRegisterGuidName,
    EfiShellGetGuidName,
    EfiShellGetGuidFromName,
    ShellGetEnvEx,
};

EFI_STATUS ShellInternalSetEnv(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  if (Name == NULL || *Name == 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID *Guid = (EFI_GUID *)&gShellVariableGuid;
  if (Value == NULL || *Value == 0) {
    EFI_STATUS Status = gRT->SetVariable((CHAR16 *)Name, Guid, 0, 0, NULL);
    if (!EFI_ERROR(Status)) {
      ShellEnvListRemove(Name);
    }
    return Status;
  }
  UINT32 Attributes = Volatile ? kShellEnvVolatile : kShellEnvNonVolatile;
  // The old value stays until the new one is stored: a variable of the same
  // kind is replaced in one write, which leaves the old value when it fails.
  // Only a change between volatile and kept needs the old one deleted first,
  // and a failed write then puts it back.
  UINT32 OldAttributes = 0;
  CHAR16 *OldValue = ReadTerminated(Name, *Guid, &OldAttributes);
  BOOLEAN Deleted = FALSE;
  if (OldValue != NULL && OldAttributes != Attributes) {
    Deleted = !EFI_ERROR(gRT->SetVariable((CHAR16 *)Name, Guid, 0, 0, NULL));
  }
  EFI_STATUS Status = gRT->SetVariable((CHAR16 *)Name, Guid, Attributes, StrLen(Value) * sizeof(CHAR16),
                                       (VOID *)Value);
  if (EFI_ERROR(Status) && Deleted) {
    gRT->SetVariable((CHAR16 *)Name, Guid, OldAttributes, StrLen(OldValue) * sizeof(CHAR16), OldValue);
  }
  if (OldValue != NULL) {
    PoolFree(OldValue);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ShellEnvListSet(Attributes, StrSize(Value), Value, Name);
  if (EFI_ERROR(Status)) {
    // The store holds the value; the list is read again so both agree.
    ShellEnvListFree(&ShellEnvList);
    ShellEnvListLoad(&ShellEnvList);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ShellInternalSetAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile) {
  if (Command == NULL || *Command == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The alias to be written is the one that must not exist yet: asking
  // for the command's own name would refuse a new alias of any command
  // that happens to carry an alias's name.
  const CHAR16 *Target = Alias != NULL ? Alias : Command;
  if (!Replace && ShellGetAlias(Target, NULL) != NULL) {
    return EFI_ACCESS_DENIED;
  }
  PoolPtr<CHAR16> Owned(LowerCaseCopy(Target));
  CHAR16 *Name = Owned.Get();
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status;
  if (Alias == NULL) {
    Status = gRT->SetVariable(Name, (EFI_GUID *)&kShellAliasGuid, 0, 0, NULL);
  } else {
    UINT32 Attributes = Volatile ? kShellEnvVolatile : kShellEnvNonVolatile;
    // An alias that changes between volatile and kept must go first, as a
    // variable cannot change its attributes in place.
    UINT32 Existing = 0;
    PoolPtr<CHAR16> Old(ReadTerminated(Name, kShellAliasGuid, &Existing));
    if (Old.Get() != NULL) {
      if (Existing != Attributes) {
        gRT->SetVariable(Name, (EFI_GUID *)&kShellAliasGuid, 0, 0, NULL);
      }
    }
    Status = gRT->SetVariable(Name, (EFI_GUID *)&kShellAliasGuid, Attributes, StrSize(Command), (VOID *)Command);
    if (EFI_ERROR(Status) && Old.Get() != NULL && Existing != Attributes) {
      gRT->SetVariable(Name, (EFI_GUID *)&kShellAliasGuid, Existing, StrSize(Old.Get()), Old.Get());
    }
  }
  return Status;
}

EFI_STATUS ShellProtocolInstall(EFI_HANDLE ImageHandle) {
  InitEmptyList(&ShellInfoObject.OldShellList);
  EFI_STATUS Status = gBS->CreateEvent(0, TPL_APPLICATION, NULL, NULL, &ShellProtocolInstance.ExecutionBreak);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  Status = gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiShellProtocolGuid, NULL, &Count, &Handles);
  if (Status == EFI_NOT_FOUND || Count == 0) {
    EFI_HANDLE Handle = ImageHandle;
    Status = gBS->InstallProtocolInterface(&Handle, (EFI_GUID *)&gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &ShellProtocolInstance);
  } else if (!EFI_ERROR(Status)) {
    for (UINTN I = 0; I < Count; I++) {
      VOID *Older = NULL;
      if (EFI_ERROR(gBS->OpenProtocol(Handles[I], (EFI_GUID *)&gEfiShellProtocolGuid, &Older, ImageHandle, NULL,
                                      EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
        continue;
      }
      SHELL_OLD_INSTANCE *Old = (SHELL_OLD_INSTANCE *)PoolAllocZero(sizeof(SHELL_OLD_INSTANCE));
      if (Old == NULL) {
        RestoreOldInstances();
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      if (EFI_ERROR(gBS->ReinstallProtocolInterface(Handles[I], (EFI_GUID *)&gEfiShellProtocolGuid, Older,
                                                    &ShellProtocolInstance))) {
        PoolFree(Old);
        continue;
      }
      Old->Interface = (EFI_SHELL_PROTOCOL *)Older;
      Old->Handle = Handles[I];
      LinkAtListBack(&ShellInfoObject.OldShellList, &Old->Link);
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  if (!EFI_ERROR(Status) && Count != 0 && IsListEmpty(&ShellInfoObject.OldShellList)) {
    // No older instance could be replaced: the shell still needs its own.
    EFI_HANDLE Handle = ImageHandle;
    Status = gBS->InstallProtocolInterface(&Handle, (EFI_GUID *)&gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &ShellProtocolInstance);
  }
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(ShellProtocolInstance.ExecutionBreak);
    ShellProtocolInstance.ExecutionBreak = NULL;
    return Status;
  }
  ShellInfoObject.NewEfiShellProtocol = &ShellProtocolInstance;
  return Status;
}

VOID ShellProtocolRemove(EFI_HANDLE ImageHandle) {
  if (IsListEmpty(&ShellInfoObject.OldShellList)) {
    gBS->UninstallProtocolInterface(ImageHandle, (EFI_GUID *)&gEfiShellProtocolGuid, &ShellProtocolInstance);
  } else {
    RestoreOldInstances();
  }
  if (ShellProtocolInstance.ExecutionBreak != NULL) {
    gBS->CloseEvent(ShellProtocolInstance.ExecutionBreak);
    ShellProtocolInstance.ExecutionBreak = NULL;
  }
  ShellInfoObject.NewEfiShellProtocol = NULL;
}
