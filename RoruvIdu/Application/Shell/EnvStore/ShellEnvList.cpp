// The environment list and its loading from the variable store.
#include "ShellEnvStore.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

LIST_LINK ShellEnvList = INITIALIZE_LIST_HEAD_VARIABLE(ShellEnvList);

namespace {

constexpr UINTN kNameBufferStart = 128;
constexpr UINTN kValueBufferStart = 1024;
// A list holds at most 999,998 members; a search over a damaged one ends there.
constexpr UINTN kMaxEnvSteps = 999998;

// A buffer size that the growth rule allows: the larger of what the store
// asked for and twice the old size, kept even so that a CHAR16 terminator
// after the data never straddles the end. 0 when that cannot be represented.
UINTN EnvGrownSize(UINTN OldSize, UINTN Asked) {
  UINTN Twice = OldSize > MAX_UINTN / 2 ? 0 : OldSize * 2;
  UINTN Size = Asked > Twice ? Asked : Twice;
  if (Size == 0 || Size > MAX_UINTN - 4) {
    return 0;
  }
  return (Size + 1) & ~static_cast<UINTN>(1);
}

// A pool copy of ByteCount bytes of Data followed by at least one CHAR16
// NUL, whatever Data held.
CHAR16 *EnvTerminatedCopy(const VOID *Data, UINTN ByteCount) {
  if (ByteCount > MAX_UINTN - 4) {
    return NULL;
  }
  UINTN Even = (ByteCount + 1) & ~static_cast<UINTN>(1);
  auto *Copy = static_cast<CHAR16 *>(PoolAllocZero(Even + sizeof(CHAR16)));
  if (Copy != NULL && ByteCount != 0) {
    MemCopy(Copy, Data, ByteCount);
  }
  return Copy;
}

// Reads one shell variable into a new node. *ValueSize is the value buffer's
// capacity, carried from variable to variable and grown here.
EFI_STATUS EnvReadVariable(const CHAR16 *Name, UINTN *ValueSize, SHELL_ENV_NODE **Result) {
  auto *Node = static_cast<SHELL_ENV_NODE *>(PoolAllocZero(sizeof(SHELL_ENV_NODE)));
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_GUID Guid = gShellVariableGuid;
  EFI_STATUS Status = EFI_BUFFER_TOO_SMALL;
  // One first read and, when the value is larger, one read into a buffer
  // of the size the store asked for.
  for (int Attempt = 0; Attempt < 2 && Status == EFI_BUFFER_TOO_SMALL; Attempt++) {
    // The two extra bytes stay zero and terminate the value in memory.
    Node->Value = static_cast<CHAR16 *>(PoolAllocZero(*ValueSize + sizeof(CHAR16)));
    if (Node->Value == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    UINTN DataSize = *ValueSize;
    Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), &Guid, &Node->Attributes, &DataSize, Node->Value);
    if (Status == EFI_SUCCESS && DataSize > *ValueSize) {
      Status = EFI_DEVICE_ERROR;  // the store wrote past what it was given
    }
    if (Status == EFI_BUFFER_TOO_SMALL) {
      PoolFree(Node->Value);
      Node->Value = NULL;
      UINTN Grown = EnvGrownSize(*ValueSize, DataSize);
      if (Grown == 0) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      *ValueSize = Grown;
    }
  }
  if (Status == EFI_SUCCESS) {
    Node->Key = EnvTerminatedCopy(Name, StrLen(Name) * sizeof(CHAR16));
    if (Node->Key == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (EFI_ERROR(Status)) {
    ShellEnvNodeFree(Node);
    return Status == EFI_BUFFER_TOO_SMALL ? EFI_DEVICE_ERROR : Status;
  }
  *Result = Node;
  return EFI_SUCCESS;
}

EFI_STATUS EnvLoadInto(LIST_LINK *Loaded) {
  UINTN NameCapacity = kNameBufferStart;
  UINTN ValueSize = kValueBufferStart;
  // One CHAR16 beyond the capacity the store is told of stays NUL, so a
  // name the store leaves unterminated is still read within the buffer.
  auto *Name = static_cast<CHAR16 *>(PoolAllocZero(NameCapacity + sizeof(CHAR16)));
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status;
  for (;;) {
    UINTN NameSize = NameCapacity;
    EFI_GUID Guid;
    Status = gRT->GetNextVariableName(&NameSize, Name, &Guid);
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
      break;
    }
    if (Status == EFI_BUFFER_TOO_SMALL) {
      UINTN Grown = EnvGrownSize(NameCapacity, NameSize);
      CHAR16 *Larger = Grown == 0 ? NULL
                                  : static_cast<CHAR16 *>(PoolRealloc(NameCapacity + sizeof(CHAR16),
                                                                      Grown + sizeof(CHAR16), Name));
      if (Larger == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Name = Larger;
      NameCapacity = Grown;
      continue;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    Name[NameCapacity / sizeof(CHAR16)] = 0;
    if (MemCompare(&Guid, &gShellVariableGuid, sizeof(EFI_GUID)) != 0) {
      continue;
    }
    SHELL_ENV_NODE *Node = NULL;
    Status = EnvReadVariable(Name, &ValueSize, &Node);
    if (EFI_ERROR(Status)) {
      break;
    }
    LinkAtListBack(Loaded, &Node->Link);
  }
  PoolFree(Name);
  return Status;
}

const CHAR16 *const kFixedRoleNames[] = {
    u"cwd",        u"path",         u"lasterror",  u"debuglasterror", u"profiles", u"uefishellsupport",
    u"uefishellversion", u"uefiversion", u"nonesting", u"homefilesystem",
};

}  // namespace

SHELL_ENV_NODE *ShellEnvListFind(const LIST_LINK *List, const CHAR16 *Key) {
  if (List == NULL || Key == NULL) {
    return NULL;
  }
  // Every expansion asks for every name: GetFirstNode proves the list sound
  // once, and the search then follows the links, so a lookup costs one walk
  // and not one walk per member. A broken list stops at the bound.
  UINTN Steps = 0;
  for (LIST_LINK *Link = GetFirstNode(List); Link != NULL && Link != List && Steps < kMaxEnvSteps;
       Link = Link->ForwardLink, Steps++) {
    auto *Node = BASE_CR(Link, SHELL_ENV_NODE, Link);
    // Names compare by code: a first character that differs settles it,
    // and most lookups (the shell's own names, asked for on every line) miss.
    if (Node->Key[0] == Key[0] && StrCompare(Node->Key, Key) == 0) {
      return Node;
    }
  }
  return NULL;
}

EFI_STATUS ShellEnvListSet(UINT32 Attributes, UINTN ValueSize, const CHAR16 *Value, const CHAR16 *Key) {
  if (Value == NULL || ValueSize == 0 || Key == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<CHAR16> Copy(EnvTerminatedCopy(Value, ValueSize));
  if (Copy.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  SHELL_ENV_NODE *Found = ShellEnvListFind(&ShellEnvList, Key);
  if (Found != NULL) {
    Found->Attributes = Attributes;
    PoolFree(Found->Value);
    Found->Value = Copy.Release();
    return EFI_SUCCESS;
  }
  PoolPtr<SHELL_ENV_NODE> Node(static_cast<SHELL_ENV_NODE *>(PoolAllocZero(sizeof(SHELL_ENV_NODE))));
  CHAR16 *KeyCopy = Node.Get() == NULL ? NULL : EnvTerminatedCopy(Key, StrLen(Key) * sizeof(CHAR16));
  if (KeyCopy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Node->Key = KeyCopy;
  Node->Value = Copy.Release();
  Node->Attributes = Attributes;
  LinkAtListBack(&ShellEnvList, &Node.Release()->Link);
  return EFI_SUCCESS;
}

EFI_STATUS ShellEnvListRemove(const CHAR16 *Key) {
  if (Key == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_ENV_NODE *Node = ShellEnvListFind(&ShellEnvList, Key);
  if (Node == NULL) {
    return EFI_NOT_FOUND;
  }
  UnlinkListEntry(&Node->Link);
  ShellEnvNodeFree(Node);
  return EFI_SUCCESS;
}

VOID ShellEnvListFree(LIST_LINK *List) {
  ASSERT(List != nullptr);
  if (List == NULL) {
    return;
  }
  while (!IsListEmpty(List)) {
    LIST_LINK *Link = GetFirstNode(List);
    UnlinkListEntry(Link);
    ShellEnvNodeFree(BASE_CR(Link, SHELL_ENV_NODE, Link));
  }
}

EFI_STATUS ShellEnvListLoad(LIST_LINK *List) {
  if (List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Loaded apart and joined at the end, so a failure leaves List untouched.
  LIST_LINK Loaded;
  InitEmptyList(&Loaded);
  EFI_STATUS Status = EnvLoadInto(&Loaded);
  if (EFI_ERROR(Status)) {
    ShellEnvListFree(&Loaded);
    return Status;
  }
  while (!IsListEmpty(&Loaded)) {
    LIST_LINK *Link = GetFirstNode(&Loaded);
    UnlinkListEntry(Link);
    LinkAtListBack(List, Link);
  }
  return EFI_SUCCESS;
}

BOOLEAN ShellEnvIsFixedRoleName(const CHAR16 *Name) {
  if (Name == NULL) {
    return FALSE;
  }
  for (const CHAR16 *Fixed : kFixedRoleNames) {
    if (StrCompare(Fixed, Name) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN ShellEnvNoNestWritable = FALSE;

BOOLEAN ShellEnvIsReadOnly(const CHAR16 *Name) {
  static const CHAR16 *const kReadOnly[] = {u"cwd", u"lasterror", u"profiles", u"uefishellsupport",
                                           u"uefishellversion", u"uefiversion"};
  if (Name == NULL) {
    return FALSE;
  }
  for (const CHAR16 *ReadOnly : kReadOnly) {
    if (StrCompare(Name, ReadOnly) == 0) {
      return TRUE;
    }
  }
  return StrCompare(Name, u"nonesting") == 0 && !ShellEnvNoNestWritable;
}

EFI_STATUS ShellEnvIsVolatile(const CHAR16 *Name, BOOLEAN *Volatile) {
  if (Name == NULL || Volatile == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  UINT32 Attributes = 0;
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&gShellVariableGuid, &Attributes, &Size, NULL);
  if (Status == EFI_NOT_FOUND) {
    *Volatile = TRUE;
    return EFI_SUCCESS;
  }
  if (Status == EFI_BUFFER_TOO_SMALL) {
    VOID *Buffer = PoolAlloc(Size == 0 ? 1 : Size);
    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&gShellVariableGuid, &Attributes, &Size, Buffer);
    PoolFree(Buffer);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  return EFI_SUCCESS;
}

VOID ShellEnvNodeFree(SHELL_ENV_NODE *Node) {
  if (Node->Key != NULL) {
    PoolFree(Node->Key);
  }
  if (Node->Value != NULL) {
    PoolFree(Node->Value);
  }
  PoolFree(Node);
}
