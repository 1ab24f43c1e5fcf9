// The SKU choice, the default-store id's variable store, and the full image
// left behind at the end of the phase.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ByteReader.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>
#include <Pi/PiHob.h>

#include "ConfigDbEarly.h"

namespace {

// Applies the choices that depend on the SKU and on the default-store id, and hands on the full
// image. Choosing a SKU patches the live database with deltas from the module's own image and can
// take effect once. Setting the default-store id runs a callback that copies the variable store
// out of a buffer token into its own HOB and patches it for that id and the current SKU. A SKU
// chosen afterwards does not change that copy, so it has to be set first. If no SKU was chosen by
// the end of the phase, a HOB receives the whole image.
const EFI_GUID kOwnFile = CONFIG_DB_EARLY_FILE_GUID;
const EFI_GUID kDatabaseHobGuid = PCD_DATABASE_HOB_GUID;

// A block's default entries, from From to To: does one name (SkuId, StoreId)?
BOOLEAN ListsDefault(const ByteReader &B, UINT64 From, UINT64 To, UINT16 StoreId, UINT64 SkuId) {
  // Entries are 16 bytes: the SKU id in the first 8, the store id in the next 2, the rest not
  // looked at. A tail shorter than 16 bytes is ignored.
  for (UINT64 At = From; At + 16 <= To; At += 16) {
    if (B.Le64(At) == SkuId && B.Le16(At + 8) == StoreId) {
      return TRUE;
    }
  }
  return FALSE;
}

// The length the buffer states for itself, cut to the bytes really there, so a stated length that
// is too large cannot widen the later range checks.
UINT64 UsedLength(const ByteReader &B) {
  UINT64 Length = B.Le32(4);
  return Length < B.Size() ? Length : B.Size();
}

}  // namespace

const VOID *EarlyOwnImage(UINTN *Size) {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  if (Services == NULL) {
    return NULL;
  }
  // Volumes are tried in turn until one holds the file. The loop has no bound of its own: it ends
  // when the file is found or when asking for the next volume fails.
  for (UINTN Instance = 0;; Instance++) {
    EFI_PEI_FV_HANDLE Volume = NULL;
    EFI_STATUS Status = (*Services)->FfsFindNextVolume(Services, Instance, &Volume);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      return NULL;
    }
    EFI_PEI_FILE_HANDLE File = NULL;
    if ((*Services)->FfsFindFileByName(&kOwnFile, Volume, &File) == EFI_SUCCESS) {
      const VOID *Image = EarlyRawSection(File, Size);
      ASSERT(Image != NULL);
      return Image;
    }
  }
}

VOID EarlySetSku(UINTN SkuId) {
  PCD_DATABASE_HEADER *Db = EarlyDatabase();
  if (Db == NULL) {
    return;
  }
  DEBUG((DEBUG_INFO, "ConfigDbEarly - SkuId 0x%lx is to be set.\n", (UINT64)SkuId));
  // Repeating the current id is accepted quietly, which includes setting 0 while none has been
  // chosen.
  if (SkuId == Db->ActiveSkuId) {
    DEBUG((DEBUG_INFO, "ConfigDbEarly - SkuId is same to current system Sku.\n"));
    return;
  }
  // Deltas are laid over the default values in place, so a second SKU's deltas would land on the
  // first one's values.
  if (Db->ActiveSkuId != 0) {
    DEBUG((DEBUG_ERROR, "ConfigDbEarly - The SKU Id could be changed only once."));
    DEBUG((DEBUG_ERROR, "ConfigDbEarly - The SKU Id was set to 0x%lx already, it could not be set to 0x%lx any more.",
           Db->ActiveSkuId, (UINT64)SkuId));
    ASSERT(FALSE);
    return;
  }
  if (!ConfigDbSkuListed(Db, SkuId)) {
    DEBUG((DEBUG_ERROR, "ConfigDbEarly - Invalid input SkuId, the default SKU Id will be still used.\n"));
    return;
  }
  DEBUG((DEBUG_INFO, "ConfigDbEarly - SkuId is found in SkuId table.\n"));
  UINTN Size = 0;
  const VOID *Image = EarlyOwnImage(&Size);
  // The image is the one the entry checked; checked again, it cannot be
  // another one's that happens to carry this file's name.
  if (Image == NULL || EFI_ERROR(ConfigDbCheck(Image, Size, ConfigDbForm::Image, 0, NULL))) {
    ASSERT(FALSE);
    return;
  }
  if (ApplySkuDeltas(Db, ConfigDbSize(Db), Image, Size, SkuId) == EFI_SUCCESS) {
    // Recorded after the deltas went in, since a nonzero id blocks later changes and stops
    // OnEndOfPei from leaving the image.
    Db->ActiveSkuId = SkuId;
    DEBUG((DEBUG_INFO, "ConfigDbEarly - Set current SKU Id to 0x%lx.\n", (UINT64)SkuId));
    return;
  }
  DEBUG((DEBUG_ERROR, "ConfigDbEarly - Invalid input SkuId, the default SKU Id will be still used.\n"));
}

BOOLEAN DefaultStoreLocate(const UINT8 *Buffer, UINTN BufferSize, UINTN *StoreOffset, UINTN *StoreSize) {
  ByteReader B(Buffer, BufferSize);
  UINT64 Used = UsedLength(B);
  // The field at 20 is an offset counted from 20 and marks both the end of the first block's
  // entries and the start of the store. One 16-byte entry at 24 makes the field 20 and the store
  // begin at 40.
  UINT64 Store = 20 + (UINT64)B.Le32(20);
  // The store begins with its signature GUID, its size at offset 16.
  if (Used < 24 || !RangeInside(Store, 20, Used)) {
    return FALSE;
  }
  UINT64 Size = B.Le32(Store + 16);
  // A store must at least hold its 16-byte signature and 4-byte size, and its stated size must end
  // within the used length.
  if (Size < 20 || !RangeInside(Store, Size, Used)) {
    return FALSE;
  }
  *StoreOffset = (UINTN)Store;
  *StoreSize = (UINTN)Size;
  return TRUE;
}

BOOLEAN DefaultStorePatch(const UINT8 *Buffer, UINTN BufferSize, UINT16 StoreId, UINT64 SkuId, UINT8 *Store,
                          UINTN StoreSize) {
  ByteReader B(Buffer, BufferSize);
  UINT64 Used = UsedLength(B);
  UINT64 FirstEnd = 20 + (UINT64)B.Le32(20);
  if (ListsDefault(B, 24, FirstEnd, StoreId, SkuId)) {
    return TRUE;
  }
  UINT64 At = 0;
  // Blocks start on 8-byte boundaries: the first begins at 16, so a length of 0x65 ends it at 0x75
  // and the next starts at 0x78.
  if (!AlignUpWithoutWrap(16 + (UINT64)B.Le32(16), 8, &At)) {
    return FALSE;
  }
  while (RangeInside(At, 8, Used)) {
    UINT32 BlockLength = B.Le32(At);
    if (BlockLength == 0xFFFFFFFF) {
      return TRUE;
    }
    // The field counts from At + 4, so with one entry it is 20 and Info 24. Entries then fill At +
    // 8 to At + 24, and in a block of 32 bytes two deltas follow.
    UINT64 Info = 4 + (UINT64)B.Le32(At + 4);
    // A block must hold its two fields and its entries, or the walk would
    // stand still or read past the buffer.
    if (BlockLength < 8 || !RangeInside(At, BlockLength, Used) || Info < 4 || Info > BlockLength) {
      return FALSE;
    }
    if (ListsDefault(B, At + 8, At + Info, StoreId, SkuId)) {
      for (UINT64 D = At + Info; D + 4 <= At + BlockLength; D += 4) {
        UINT32 Delta = B.Le32(D);
        if ((Delta & 0xFFFFFF) >= StoreSize) {
          return FALSE;
        }
        // The low 24 bits are the offset and the top byte is the value: 0x5A000010 writes 0x5A at
        // offset 0x10.
        Store[Delta & 0xFFFFFF] = (UINT8)(Delta >> 24);
      }
      return TRUE;
    }
    // The result needs no test: the block was found to end within the used length, which comes
    // from a 32-bit field, so the sum cannot wrap.
    AlignUpWithoutWrap(At + BlockLength, 8, &At);
  }
  return TRUE;
}

// Runs before the new id is stored, so it takes the id from TokenData; reading the token would
// give the old one.
VOID EFIAPI OnDefaultStoreIdSet(const EFI_GUID *Guid, UINTN CallBackToken, VOID *TokenData, UINTN TokenDataSize) {
  PCD_DATABASE_HEADER *Db = EarlyDatabase();
  if (Db == NULL || TokenData == NULL || TokenDataSize < sizeof(UINT16)) {
    return;
  }
  UINT16 StoreId = LoadUnaligned16(TokenData);
  UINTN Number = EarlyExToNumber(&gEfiTesselModulePkgTokenSpaceGuid, PCD_EX_DEFAULT_STORE_BUFFER);
  UINTN BufferSize = Number == 0 ? 0 : PeiPcdGetSize(Number);
  const UINT8 *Buffer = static_cast<const UINT8 *>(EarlyGetWorker(Number, 0));
  UINTN StoreOffset = 0;
  UINTN StoreSize = 0;
  if (Buffer != NULL && BufferSize > 16) {
    if (!DefaultStoreLocate(Buffer, BufferSize, &StoreOffset, &StoreSize)) {
      DEBUG((DEBUG_ERROR, "ConfigDbEarly - The default store buffer holds no whole variable store.\n"));
    } else {
      // The store's first 16 bytes are its signature GUID, which becomes the name of the HOB.
      EFI_GUID Signature;
      MemCopy(&Signature, Buffer + StoreOffset, sizeof(Signature));
      UINT8 *Copy = ConfigDbEarlyNewGuidHob(Signature, StoreSize);
      ASSERT_TEXT(Copy != NULL, "VarStoreHobData != ((void *) 0)");
      if (Copy != NULL) {
        MemCopy(Copy, Buffer + StoreOffset, StoreSize);
        if (!DefaultStorePatch(Buffer, BufferSize, StoreId, Db->ActiveSkuId, Copy, StoreSize)) {
          DEBUG((DEBUG_ERROR, "ConfigDbEarly - A default store delta block is malformed.\n"));
        }
      }
    }
  }
  // Cancelled after the first handled set, so a later set of the id does not add a second store
  // HOB.
  EFI_STATUS Status =
      EarlyCallbackWorker(FALSE, OnDefaultStoreIdSet, &gEfiTesselModulePkgTokenSpaceGuid, PCD_EX_DEFAULT_STORE_ID);
  ASSERT_EFI_ERROR(Status);
}

EFI_STATUS EFIAPI OnEndOfPei(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  EFI_BOOT_MODE Mode = 0;
  EFI_STATUS Status = Services == NULL ? EFI_NOT_READY : (*Services)->GetBootMode(Services, &Mode);
  ASSERT_EFI_ERROR(Status);
  // An S3 resume does not go on to the DXE phase, so the image would have no reader.
  if (EFI_ERROR(Status) || Mode == BOOT_ON_S3_RESUME) {
    return EFI_SUCCESS;
  }
  PCD_DATABASE_HEADER *Db = EarlyDatabase();
  // The full image matters while a SKU can still be chosen. Once one is active, the live database
  // already has its deltas.
  if (Db == NULL || Db->ActiveSkuId != 0) {
    return EFI_SUCCESS;
  }
  UINTN Size = 0;
  const VOID *Image = EarlyOwnImage(&Size);
  ByteReader Bytes(Image, Image == NULL ? 0 : Size);
  UINT32 ImageLength = Bytes.Le32(32);
  if (Bytes.Failed() || !Bytes.Contains(0, ImageLength)) {
    ASSERT(FALSE);
    return EFI_SUCCESS;
  }
  // Shares its name with the live database but is a second HOB. An image above the HOB data limit
  // gives NULL here, and no copy is left.
  UINT8 *Copy = ConfigDbEarlyNewGuidHob(kDatabaseHobGuid, ImageLength);
  if (Copy != NULL) {
    MemCopy(Copy, Image, ImageLength);
  }
  return EFI_SUCCESS;
}
