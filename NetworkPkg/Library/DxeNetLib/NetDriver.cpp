// What the network drivers' images share: their default unload and the
// component-name string tables.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>

namespace {

// Boot services take a non-const EFI_GUID pointer, so the cast lets the const GUIDs be passed.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

UINTN AsciiLength(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) Length++;
  return Length;
}

// ISO 639-2: the first three letters of Language among the run of
// three-letter codes in Supported.
BOOLEAN IsoListHas(const CHAR8 *Supported, const CHAR8 *Language) {
  // Keeps the three-character comparison below from reading past the end of a short Language.
  if (AsciiLength(Language) < 3) {
    return FALSE;
  }
  for (UINTN Length = AsciiLength(Supported); Length >= 3; Length -= 3, Supported += 3) {
    if (Supported[0] == Language[0] && Supported[1] == Language[1] && Supported[2] == Language[2]) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN ListHas(const CHAR8 *List, const CHAR8 *Language, BOOLEAN Iso639Mode) {
  return Iso639Mode ? IsoListHas(List, Language) : !EFI_ERROR(LangListHas(List, Language));
}

}  // namespace

// Matches a whole semicolon-separated code, case included. Looking for "fr" in "en-US;fr", the
// first entry is 5 characters against 2 and is passed over, then "fr" matches. "en" would not
// match "en-US".
EFI_STATUS LangListHas(const CHAR8 *SupportedLanguages, const CHAR8 *Language) {
  if (SupportedLanguages == NULL || Language == NULL) {
    return EFI_UNSUPPORTED;
  }
  UINTN Want = AsciiLength(Language);
  const CHAR8 *Cursor = SupportedLanguages;
  while (*Cursor != 0) {
    UINTN Length = 0;
    while (Cursor[Length] != 0 && Cursor[Length] != ';') Length++;
    if (Length == Want && MemCompare(Cursor, Language, Length) == 0) {
      return EFI_SUCCESS;
    }
    Cursor += Length;
    if (*Cursor == ';') Cursor++;
  }
  return EFI_UNSUPPORTED;
}

// Language has to be in SupportedLanguages before the table is searched. The table ends at an
// entry with a null Language, and an entry's Language may itself list several codes. *Name points
// at the table's own string, so it lasts as long as the table does.
EFI_STATUS NameTableLookup(const CHAR8 *Language, const CHAR8 *SupportedLanguages, const NAME_TABLE_ENTRY *Table,
                           CHAR16 **Name, BOOLEAN Iso639Mode) {
  if (Language == NULL || Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (SupportedLanguages == NULL || Table == NULL || !ListHas(SupportedLanguages, Language, Iso639Mode)) {
    return EFI_UNSUPPORTED;
  }
  for (; Table->Language != NULL; Table++) {
    if (ListHas(Table->Language, Language, Iso639Mode)) {
      *Name = Table->Name;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

// Adds a name by building a larger array, so *Table changes on success and a saved pointer to the
// old array goes stale. A null *Table starts a new table. A language already present gives
// EFI_ALREADY_STARTED and keeps its old name.
EFI_STATUS NameTableAdd(const CHAR8 *Language, const CHAR8 *SupportedLanguages, NAME_TABLE_ENTRY **Table,
                        const CHAR16 *Name, BOOLEAN Iso639Mode) {
  if (Language == NULL || Table == NULL || Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (SupportedLanguages == NULL || !ListHas(SupportedLanguages, Language, Iso639Mode)) {
    return EFI_UNSUPPORTED;
  }
  if (Name[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  if (*Table != NULL) {
    for (const NAME_TABLE_ENTRY *Entry = *Table; Entry->Language != NULL; Entry++, Count++) {
      if (ListHas(Entry->Language, Language, Iso639Mode)) {
        return EFI_ALREADY_STARTED;
      }
    }
  }
  // Everything is allocated before the old table is touched, so a failure
  // leaves it as it was.
  NAME_TABLE_ENTRY *Grown = static_cast<NAME_TABLE_ENTRY *>(PoolAllocZero((Count + 2) * sizeof(NAME_TABLE_ENTRY)));
  UINTN LanguageSize = AsciiLength(Language) + 1;
  UINTN NameSize = (StrLen(Name) + 1) * sizeof(CHAR16);
  CHAR8 *LanguageCopy = Grown != NULL ? static_cast<CHAR8 *>(PoolAllocCopy(LanguageSize, Language)) : NULL;
  CHAR16 *NameCopy = LanguageCopy != NULL ? static_cast<CHAR16 *>(PoolAllocCopy(NameSize, Name)) : NULL;
  if (NameCopy == NULL) {
    if (LanguageCopy != NULL) PoolFree(LanguageCopy);
    if (Grown != NULL) PoolFree(Grown);
    return EFI_OUT_OF_RESOURCES;
  }
  if (Count != 0) {
    // Carries over the string pointers, not the strings, so just the old array is freed below.
    // With 2 entries the new array has 4 slots: the new name takes slot 2 and the zeroed slot 3
    // ends the table.
    MemCopy(Grown, *Table, Count * sizeof(NAME_TABLE_ENTRY));
  }
  Grown[Count].Language = LanguageCopy;
  Grown[Count].Name = NameCopy;
  if (*Table != NULL) {
    PoolFree(*Table);
  }
  *Table = Grown;
  return EFI_SUCCESS;
}

// Frees the strings as well as the array, so it fits tables built by NameTableAdd and not a static
// table of literals.
EFI_STATUS NameTableFree(NAME_TABLE_ENTRY *Table) {
  if (Table == NULL) {
    return EFI_SUCCESS;
  }
  for (NAME_TABLE_ENTRY *Entry = Table; Entry->Language != NULL; Entry++) {
    PoolFree(Entry->Language);
    PoolFree(Entry->Name);
  }
  PoolFree(Table);
  return EFI_SUCCESS;
}

// One image may have installed several driver bindings, so the whole handle list is walked for
// those whose ImageHandle matches.
EFI_STATUS EFIAPI NetDefaultUnload(EFI_HANDLE ImageHandle) {
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DRIVER_BINDING_PROTOCOL *Binding = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], G(gEfiDriverBindingProtocolGuid), (VOID **)&Binding)) ||
        Binding->ImageHandle != ImageHandle) {
      continue;
    }
    EFI_HANDLE BindingHandle = Binding->DriverBindingHandle;
    // Disconnecting comes before uninstalling because the firmware stops a driver through its
    // binding. Any handle may be a controller, so each one is tried.
    for (UINTN Other = 0; Other < Count; Other++) {
      gBS->DisconnectController(Handles[Other], BindingHandle, NULL);
    }
    gBS->UninstallProtocolInterface(BindingHandle, G(gEfiDriverBindingProtocolGuid), Binding);
    VOID *Name = NULL;
    // Uninstalling needs the interface pointer, so it is looked up first; a driver without this
    // protocol skips the step.
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], G(gEfiComponentNameProtocolGuid), &Name))) {
      gBS->UninstallProtocolInterface(BindingHandle, G(gEfiComponentNameProtocolGuid), Name);
    }
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], G(gEfiComponentName2ProtocolGuid), &Name))) {
      gBS->UninstallProtocolInterface(BindingHandle, G(gEfiComponentName2ProtocolGuid), Name);
    }
  }
  // LocateHandleBuffer leaves freeing the array to its caller.
  PoolFree(Handles);
  return EFI_SUCCESS;
}
