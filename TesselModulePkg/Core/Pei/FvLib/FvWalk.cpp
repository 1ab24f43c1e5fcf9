// Volume headers and the file walk. Sizes come from outside bytes, so every
// offset is compared against the bytes that remain before it is added.
#include "PeiFvLib.h"

#include <Library/DebugLib.h>

namespace {

const EFI_GUID Ffs3Guid = EFI_FIRMWARE_FILE_SYSTEM3_GUID;

BOOLEAN GuidEqual(const EFI_GUID *A, const EFI_GUID *B) {
  const UINT8 *X = reinterpret_cast<const UINT8 *>(A);
  const UINT8 *Y = reinterpret_cast<const UINT8 *>(B);
  for (UINTN I = 0; I < sizeof(EFI_GUID); I++) {
    if (X[I] != Y[I]) {
      return FALSE;
    }
  }
  return TRUE;
}

UINT64 AlignUp8(UINT64 Value) { return (Value + 7) & ~static_cast<UINT64>(7); }

UINT8 Sum8(const UINT8 *Bytes, UINT64 Size) {
  UINT8 Sum = 0;
  for (UINT64 I = 0; I < Size; I++) {
    Sum = static_cast<UINT8>(Sum + Bytes[I]);
  }
  return Sum;
}

// The highest set bit of the state byte, inverted under erase polarity.
UINT8 FileState(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader, const EFI_FFS_FILE_HEADER *File) {
  UINT8 State = File->State;
  if ((FvHeader->Attributes & EFI_FVB2_ERASE_POLARITY) != 0) {
    State = static_cast<UINT8>(~State);
  }
  UINT8 Bit = 0x80;
  while (Bit != 0 && (State & Bit) == 0) {
    Bit >>= 1;
  }
  return Bit;
}

BOOLEAN HeaderChecksumOk(const EFI_FFS_FILE_HEADER *File, UINT32 HeaderSize) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(File);
  UINT8 Sum = Sum8(Bytes, HeaderSize);
  // State and the file checksum count as zero.
  Sum = static_cast<UINT8>(Sum - File->State - File->IntegrityCheck.Checksum.File);
  return Sum == 0;
}

BOOLEAN FileChecksumOk(const EFI_FFS_FILE_HEADER *File, UINT32 HeaderSize, UINT64 Size) {
  if ((File->Attributes & FFS_ATTRIB_CHECKSUM) == 0) {
    return File->IntegrityCheck.Checksum.File == FFS_FIXED_CHECKSUM;
  }
  const UINT8 *Data = reinterpret_cast<const UINT8 *>(File) + HeaderSize;
  UINT8 Sum = Sum8(Data, Size - HeaderSize);
  return static_cast<UINT8>(Sum + File->IntegrityCheck.Checksum.File) == 0;
}

BOOLEAN TypeMatches(EFI_FV_FILETYPE SearchType, EFI_FV_FILETYPE Type) {
  if (SearchType == EFI_FV_FILETYPE_DISPATCHABLE_EARLY) {
    return Type == EFI_FV_FILETYPE_PEIM || Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER ||
           Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
  }
  if (Type == EFI_FV_FILETYPE_FFS_PAD) {
    return FALSE;
  }
  return SearchType == EFI_FV_FILETYPE_ALL || SearchType == Type;
}

} // namespace

BOOLEAN PeiFvGuidEqual(const EFI_GUID *A, const EFI_GUID *B) { return GuidEqual(A, B); }

EFI_STATUS PeiFvCheckVolume(const VOID *Buffer, UINT64 BufferSize) {
  // Files sit at 8-byte offsets, so an 8-aligned volume keeps every header aligned.
  if (Buffer == nullptr || BufferSize < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
      (reinterpret_cast<UINTN>(Buffer) & 7) != 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  const auto *Fv = static_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Buffer);
  if (Fv->Signature != EFI_FVH_SIGNATURE) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT64 Length = Fv->FvLength;
  if (Length > BufferSize || Length < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
      Fv->HeaderLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || Fv->HeaderLength > Length ||
      (Fv->HeaderLength & 1) != 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  // The block map ends with a zero entry inside the header.
  const EFI_FV_BLOCK_MAP_ENTRY *Map = Fv->BlockMap;
  UINT64 MapEnd = Fv->HeaderLength;
  for (UINT64 Offset = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);; Offset += sizeof(*Map), Map++) {
    if (Offset + sizeof(*Map) > MapEnd) {
      return EFI_VOLUME_CORRUPTED;
    }
    if (Map->NumBlocks == 0 && Map->Length == 0) {
      break;
    }
  }
  // The 16-bit sum of the whole header is zero.
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
  UINT16 Sum = 0;
  for (UINT64 I = 0; I + 1 < Fv->HeaderLength; I += 2) {
    Sum = static_cast<UINT16>(Sum + (Bytes[I] | (Bytes[I + 1] << 8)));
  }
  if (Sum != 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (Fv->ExtHeaderOffset != 0) {
    UINT64 ExtOffset = Fv->ExtHeaderOffset;
    if (ExtOffset < Fv->HeaderLength || ExtOffset > Length || Length - ExtOffset < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) ||
        (ExtOffset & 3) != 0) {
      return EFI_VOLUME_CORRUPTED;
    }
    const auto *Ext = reinterpret_cast<const EFI_FIRMWARE_VOLUME_EXT_HEADER *>(Bytes + ExtOffset);
    if (Ext->ExtHeaderSize < sizeof(*Ext) || Ext->ExtHeaderSize > Length - ExtOffset) {
      return EFI_VOLUME_CORRUPTED;
    }
  }
  return EFI_SUCCESS;
}

BOOLEAN PeiFvIsFfs3(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader) {
  return GuidEqual(&FvHeader->FileSystemGuid, &Ffs3Guid);
}

UINT64 PeiFvFirstFileOffset(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader) {
  if (FvHeader->ExtHeaderOffset != 0) {
    const auto *Ext = reinterpret_cast<const EFI_FIRMWARE_VOLUME_EXT_HEADER *>(
        reinterpret_cast<const UINT8 *>(FvHeader) + FvHeader->ExtHeaderOffset);
    return AlignUp8(static_cast<UINT64>(FvHeader->ExtHeaderOffset) + Ext->ExtHeaderSize);
  }
  return AlignUp8(FvHeader->HeaderLength);
}

UINT32 PeiFvFileHeaderSize(const EFI_FFS_FILE_HEADER *File) {
  return (File->Attributes & FFS_ATTRIB_LARGE_FILE) != 0 ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
}

UINT64 PeiFvFileSize(const EFI_FFS_FILE_HEADER *File) {
  if ((File->Attributes & FFS_ATTRIB_LARGE_FILE) != 0) {
    UINT64 Size = reinterpret_cast<const EFI_FFS_FILE_HEADER2 *>(File)->ExtendedSize;
    return Size > EFI_SECTION_SIZE_EXTENDED ? Size : 0;
  }
  UINT64 Size = File->Size[0] | (File->Size[1] << 8) | (static_cast<UINT32>(File->Size[2]) << 16);
  return Size >= sizeof(EFI_FFS_FILE_HEADER) ? Size : 0;
}

EFI_STATUS WalkFfsFiles(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader, const EFI_GUID *FileName,
                        EFI_FV_FILETYPE SearchType, EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FvHeader == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Base = reinterpret_cast<const UINT8 *>(FvHeader);
  const UINT64 Length = FvHeader->FvLength;
  const BOOLEAN IsFfs3 = PeiFvIsFfs3(FvHeader);
  UINT64 Offset;
  if (*FileHandle == nullptr || FileName != nullptr) {
    Offset = PeiFvFirstFileOffset(FvHeader);
  } else {
    const UINT8 *Current = static_cast<const UINT8 *>(*FileHandle);
    // A handle must be a file this walk could have returned.
    if (Current < Base || static_cast<UINT64>(Current - Base) > Length - sizeof(EFI_FFS_FILE_HEADER) ||
        ((Current - Base) & 7) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    const auto *File = reinterpret_cast<const EFI_FFS_FILE_HEADER *>(Current);
    UINT64 At = static_cast<UINT64>(Current - Base);
    if (Length - At < PeiFvFileHeaderSize(File)) {
      return EFI_INVALID_PARAMETER;
    }
    UINT64 Size = PeiFvFileSize(File);
    if (Size == 0 || Size > Length - At) {
      return EFI_VOLUME_CORRUPTED;
    }
    Offset = AlignUp8(At + Size);
  }
  *FileHandle = nullptr;
  while (Offset < Length && Length - Offset > sizeof(EFI_FFS_FILE_HEADER)) {
    const auto *File = reinterpret_cast<const EFI_FFS_FILE_HEADER *>(Base + Offset);
    const BOOLEAN Large = (File->Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
    const UINT32 HeaderSize = PeiFvFileHeaderSize(File);
    if (Length - Offset < HeaderSize) {
      return EFI_NOT_FOUND;
    }
    switch (FileState(FvHeader, File)) {
    case EFI_FILE_HEADER_CONSTRUCTION:
    case EFI_FILE_HEADER_INVALID:
      if (Large && !IsFfs3) {
        DEBUG((DEBUG_ERROR, "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &File->Name));
      }
      Offset += HeaderSize;
      continue;
    case EFI_FILE_DELETED:
    case EFI_FILE_DATA_VALID:
    case EFI_FILE_MARKED_FOR_UPDATE:
      break;
    default: // header valid, a bit above 0x20, or no bit at all
      return EFI_NOT_FOUND;
    }
    UINT64 Size = PeiFvFileSize(File);
    if (Size < HeaderSize || Size > Length - Offset) {
      return EFI_VOLUME_CORRUPTED;
    }
    UINT64 Next = AlignUp8(Offset + Size);
    if (FileState(FvHeader, File) == EFI_FILE_DELETED) {
      Offset = Next;
      continue;
    }
    if (!HeaderChecksumOk(File, HeaderSize)) {
      return EFI_VOLUME_CORRUPTED;
    }
    if (Large && !IsFfs3) {
      // A large file cannot live in a volume of the older format: it is
      // passed over whole, whatever its data holds.
      DEBUG((DEBUG_ERROR, "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &File->Name));
      Offset = Next;
      continue;
    }
    if (!FileChecksumOk(File, HeaderSize, Size)) {
      return EFI_VOLUME_CORRUPTED;
    }
    BOOLEAN Match = FileName != nullptr ? GuidEqual(&File->Name, FileName) : TypeMatches(SearchType, File->Type);
    if (Match) {
      *FileHandle = const_cast<EFI_FFS_FILE_HEADER *>(File);
      return EFI_SUCCESS;
    }
    Offset = Next;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PeiFvGetFileInfo(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader, BOOLEAN InstanceIsFfs3,
                            EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo) {
  static const UINT8 Alignment[] = {0, 4, 7, 9, 10, 12, 15, 16};
  static const UINT8 Alignment2[] = {17, 18, 19, 20, 21, 22, 23, 24};
  if (FvHeader == nullptr || FileHandle == nullptr || FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Base = reinterpret_cast<const UINT8 *>(FvHeader);
  const UINT8 *At = static_cast<const UINT8 *>(FileHandle);
  const UINT64 Length = FvHeader->FvLength;
  if (At < Base || static_cast<UINT64>(At - Base) >= Length ||
      Length - static_cast<UINT64>(At - Base) < sizeof(EFI_FFS_FILE_HEADER) || ((At - Base) & 7) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *File = static_cast<const EFI_FFS_FILE_HEADER *>(FileHandle);
  if (Length - static_cast<UINT64>(At - Base) < PeiFvFileHeaderSize(File)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 State = FileState(FvHeader, File);
  if (State != EFI_FILE_DATA_VALID && State != EFI_FILE_MARKED_FOR_UPDATE) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 HeaderSize = PeiFvFileHeaderSize(File);
  if (HeaderSize == sizeof(EFI_FFS_FILE_HEADER2) && !InstanceIsFfs3) {
    DEBUG((DEBUG_ERROR, "It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &File->Name));
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Size = PeiFvFileSize(File);
  if (Size < HeaderSize || Size > Length - static_cast<UINT64>(At - Base) || Size - HeaderSize > MAX_UINT32) {
    return EFI_INVALID_PARAMETER;
  }
  FileInfo->FileName = File->Name;
  FileInfo->FileType = File->Type;
  UINT8 Index = (File->Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  UINT32 Attributes = (File->Attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) != 0 ? Alignment2[Index] : Alignment[Index];
  if ((File->Attributes & FFS_ATTRIB_FIXED) != 0) {
    Attributes |= EFI_FV_FILE_ATTRIB_FIXED;
  }
  if ((FvHeader->Attributes & EFI_FVB2_MEMORY_MAPPED) != 0) {
    Attributes |= EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  }
  FileInfo->FileAttributes = Attributes;
  FileInfo->Buffer = const_cast<UINT8 *>(At + HeaderSize);
  FileInfo->BufferSize = static_cast<UINT32>(Size - HeaderSize);
  return EFI_SUCCESS;
}

EFI_STATUS PeiFvGetVolumeInfo(EFI_PEI_FV_HANDLE FvHandle, EFI_FV_INFO *VolumeInfo) {
  if (FvHandle == nullptr || VolumeInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Fv = static_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(FvHandle);
  if (Fv->Signature != EFI_FVH_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }
  *VolumeInfo = {};
  VolumeInfo->FvAttributes = Fv->Attributes;
  VolumeInfo->FvFormat = Fv->FileSystemGuid;
  if (Fv->ExtHeaderOffset != 0) {
    VolumeInfo->FvName = reinterpret_cast<const EFI_FIRMWARE_VOLUME_EXT_HEADER *>(
                             static_cast<const UINT8 *>(FvHandle) + Fv->ExtHeaderOffset)->FvName;
  }
  VolumeInfo->FvStart = FvHandle;
  VolumeInfo->FvSize = Fv->FvLength;
  return EFI_SUCCESS;
}
