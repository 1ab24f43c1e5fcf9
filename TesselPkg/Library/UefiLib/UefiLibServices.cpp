// Configuration tables and variables read into pool.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibServices.h>

EFI_STATUS EFIAPI FindConfigurationTable(const EFI_GUID *Guid, VOID **Table) {
  ASSERT_TEXT(Guid != NULL && Table != NULL,
              "TableGuid != ((void *) 0) && Table != ((void *) 0)");
  if (Table == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = NULL;
  if (Guid == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(Guid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ReadVariableAlloc(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value,
                                    UINTN *Size) {
  ASSERT_TEXT(Name != NULL && Guid != NULL && Value != NULL,
              "Name != ((void *) 0) && Guid != ((void *) 0) && Value != ((void *) 0)");
  if (Size != NULL) {
    *Size = 0;
  }
  if (Value == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = NULL;
  if (Name == NULL || Guid == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  // GetVariable takes non-const pointers but does not write through them.
  CHAR16 *MutableName = (CHAR16 *)Name;
  EFI_GUID *MutableGuid = (EFI_GUID *)Guid;
  UINTN DataSize = 0;
  EFI_STATUS Status = gRT->GetVariable(MutableName, MutableGuid, NULL, &DataSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // A variable without data answers EFI_SUCCESS here: nothing to copy.
    return Status;
  }

  VOID *Buffer = PoolAlloc(DataSize);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The variable may have grown since the first call; that read fails with
  // EFI_BUFFER_TOO_SMALL and is handed to the caller like any other error,
  // with the size the variable has now.
  Status = gRT->GetVariable(MutableName, MutableGuid, NULL, &DataSize, Buffer);
  if (Size != NULL) {
    *Size = DataSize;
  }
  if (EFI_ERROR(Status)) {
    PoolFree(Buffer);
    return Status;
  }
  *Value = Buffer;
  return Status;
}
