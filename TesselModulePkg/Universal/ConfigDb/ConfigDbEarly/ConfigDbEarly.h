// ConfigDbEarly: the early phase's configuration database. Its live
// database and its callback slots are GUID HOBs, found again on every call,
// so they stay right when the HOB list moves into permanent memory.
#pragma once

#include <Uefi.h>
#include <Library/ConfigDbImageLib.h>
#include <Pi/PiPeiCis.h>
#include <Ppi/ConfigDb.h>

// This module's file, whose raw section is its image; also the callback
// HOB's name.
#define CONFIG_DB_EARLY_FILE_GUID {0x9B3ADA4F, 0xAE56, 0x4C24, {0x8D, 0xEA, 0xF0, 0x3B, 0x75, 0x58, 0xAE, 0x50}}
#define CONFIG_DB_CALLBACK_SLOTS 8
// A GUID HOB's data: its 16-bit length less the 24 bytes of header and name.
#define CONFIG_DB_HOB_DATA_MAX 0xFFE0

EFI_STATUS EFIAPI ConfigDbEarlyEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

// The live database (NULL, after an assertion, when the HOB is missing).
PCD_DATABASE_HEADER *EarlyDatabase(VOID);

// The value's place for TokenNumber; GetSize 0 or the token's size. NULL
// (after an assertion) for a number that names no token.
VOID *EarlyGetWorker(UINTN TokenNumber, UINTN GetSize);
UINTN PeiPcdGetSize(UINTN TokenNumber);
EFI_STATUS EarlySetWorker(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer);
EFI_STATUS EarlySetByGuid(UINTN ExTokenNumber, const EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN IsPointer);
UINTN EarlyExToNumber(const EFI_GUID *Guid, UINTN ExTokenNumber);
EFI_STATUS EarlyCallbackWorker(BOOLEAN Register, PCD_PPI_CALLBACK Callback, const EFI_GUID *Guid,
                               UINTN TokenNumber);
EFI_STATUS EarlyGetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber);
EFI_STATUS EarlyGetNextTokenSpace(const EFI_GUID **Guid);
EFI_STATUS EarlyGetInfo(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);

VOID EarlySetSku(UINTN SkuId);
// This module's image, from its own file in whichever volume holds it.
const VOID *EarlyOwnImage(UINTN *Size);
// The raw section's data and its size, from the section header before it.
const VOID *EarlyRawSection(EFI_PEI_FILE_HANDLE File, UINTN *Size);

VOID EFIAPI OnDefaultStoreIdSet(const EFI_GUID *Guid, UINTN CallBackToken, VOID *TokenData, UINTN TokenDataSize);
EFI_STATUS EFIAPI OnEndOfPei(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

// The variable store inside a default-store buffer: FALSE when the buffer
// has none that lies whole inside its used length.
BOOLEAN DefaultStoreLocate(const UINT8 *Buffer, UINTN BufferSize, UINTN *StoreOffset, UINTN *StoreSize);
// Patches a copy of that store (StoreSize bytes) for StoreId under SkuId:
// nothing when the first block lists them, else the deltas of the first
// delta block that does. Blocks and deltas that lie outside the buffer or
// the store end the walk; FALSE then, with the copy as far as it got.
BOOLEAN DefaultStorePatch(const UINT8 *Buffer, UINTN BufferSize, UINT16 StoreId, UINT64 SkuId, UINT8 *Store,
                          UINTN StoreSize);

UINT8 *ConfigDbEarlyNewGuidHob(const EFI_GUID &Name, UINTN Length);
UINT8 *ConfigDbEarlyFindGuidHob(const EFI_GUID &Name, UINTN *Length);
