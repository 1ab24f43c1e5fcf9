// Volume headers and the file walk. Sizes come from outside bytes, so every
// field is read through a reader over the volume (or over the part of the
// buffer a check has reached): a header that does not fit is a failed read,
// never a read past the volume.
#include "PeiFvLib.h"

#include <Library/ByteReader.h>
#include <Library/DebugLib.h>

namespace {

// Accepts a firmware volume by its headers, then steps from file to file inside the accepted
// length and reports on the volume or on one file. PeiFvCheckVolume has to come first, because the
// walk and PeiFvGetFileInfo take FvLength from the header without comparing it with a buffer size
// again. The walk keeps no state between calls: its handle is the address of a file header, and
// the next call turns that address back into an offset and resumes behind that file.
// PeiFvGetVolumeInfo stands apart and asks only for a header with the right signature.
const EFI_GUID Ffs3Guid = EFI_FIRMWARE_FILE_SYSTEM3_GUID;

constexpr UINT64 kFvLength = OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FvLength);
constexpr UINT64 kFvSignature = OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Signature);
constexpr UINT64 kFvAttributes = OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Attributes);
constexpr UINT64 kFvHeaderLength = OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength);
constexpr UINT64 kFvExtHeaderOffset = OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset);
constexpr UINT64 kFvBlockMap = OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);
constexpr UINT64 kExtHeaderSize = OFFSET_OF(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize);
// IntegrityCheck holds two bytes, the header checksum and then the file checksum; the + 1 selects
// the second.
constexpr UINT64 kFileChecksum = OFFSET_OF(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1;
constexpr UINT64 kFileType = OFFSET_OF(EFI_FFS_FILE_HEADER, Type);
constexpr UINT64 kFileAttributes = OFFSET_OF(EFI_FFS_FILE_HEADER, Attributes);
constexpr UINT64 kFileSize = OFFSET_OF(EFI_FFS_FILE_HEADER, Size);
constexpr UINT64 kFileState = OFFSET_OF(EFI_FFS_FILE_HEADER, State);
constexpr UINT64 kFileExtendedSize = OFFSET_OF(EFI_FFS_FILE_HEADER2, ExtendedSize);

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

// Adds 7 and clears the low three bits: 116 becomes 120, while 120 stays 120.
UINT64 AlignUp8(UINT64 Value) { return (Value + 7) & ~static_cast<UINT64>(7); }

// The sum wraps modulo 256, as both checksum tests need: the covered bytes and their checksum byte
// together must give zero.
UINT8 Sum8(const ByteReader &Bytes) {
  UINT8 Sum = 0;
  for (UINTN I = 0; I < Bytes.Size(); I++) {
    Sum = static_cast<UINT8>(Sum + Bytes.Data()[I]);
  }
  return Sum;
}

// The bytes of a volume that PeiFvCheckVolume accepted: its header is there,
// and FvLength bytes lie behind it.
ByteReader CheckedVolume(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader) {
  // The fixed header is read first only to learn FvLength; the second reader then covers the whole
  // volume. A length that UINTN cannot express gives an empty reader instead of a truncated one.
  ByteReader Header(FvHeader, sizeof(EFI_FIRMWARE_VOLUME_HEADER));
  UINT64 Length = Header.Le64(kFvLength);
  return ByteReader(FvHeader, Length > MAX_UINTN ? 0 : static_cast<UINTN>(Length));
}

// The highest set bit of the state byte, inverted under erase polarity.
UINT8 FileState(UINT32 FvAttributes, const ByteReader &File) {
  UINT8 State = File.Le8(kFileState);
  if ((FvAttributes & EFI_FVB2_ERASE_POLARITY) != 0) {
    State = static_cast<UINT8>(~State);
  }
  // State bits are added as a file ages, so the highest one tells the current state. With erase
  // polarity 0xF8 inverts to 0x07 and gives 0x04, data valid. An erased 0xFF inverts to 0, Bit is
  // shifted down to 0, and the walk takes that as the end of the files.
  UINT8 Bit = 0x80;
  while (Bit != 0 && (State & Bit) == 0) {
    Bit >>= 1;
  }
  return Bit;
}

// The attributes byte lies in the part both header forms share, so it can be read before it is
// known whether 24 or 32 bytes of header follow.
UINT32 HeaderSizeOf(UINT8 Attributes) {
  return (Attributes & FFS_ATTRIB_LARGE_FILE) != 0 ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
}

// Size of the file whose header File holds, 0 when it is inconsistent.
UINT64 FileSizeOf(const ByteReader &File) {
  if ((File.Le8(kFileAttributes) & FFS_ATTRIB_LARGE_FILE) != 0) {
    // A size that the 24-bit field could hold is refused here, so a large file has to be larger
    // than 0xFFFFFF bytes.
    UINT64 Size = File.Le64(kFileExtendedSize);
    return !File.Failed() && Size > EFI_SECTION_SIZE_EXTENDED ? Size : 0;
  }
  // The size includes the header, so less than 24 bytes cannot be right. Failed() is asked after
  // the read, so a header too short for the field also gives 0.
  UINT64 Size = File.Le24(kFileSize);
  return !File.Failed() && Size >= sizeof(EFI_FFS_FILE_HEADER) ? Size : 0;
}

// Header must span exactly the form in use, 24 or 32 bytes, because the extended size of a large
// file is part of the sum. The header checksum byte is summed too and brings the total to zero.
BOOLEAN HeaderChecksumOk(const ByteReader &Header) {
  UINT8 Sum = Sum8(Header);
  // State and the file checksum count as zero.
  Sum = static_cast<UINT8>(Sum - Header.Le8(kFileState) - Header.Le8(kFileChecksum));
  return Sum == 0;
}

// File spans the whole file, header included.
BOOLEAN FileChecksumOk(const ByteReader &File, UINT32 HeaderSize) {
  UINT8 Checksum = File.Le8(kFileChecksum);
  // Without the checksum attribute the data is not summed; the field must then hold the fixed
  // marker value.
  if ((File.Le8(kFileAttributes) & FFS_ATTRIB_CHECKSUM) == 0) {
    return Checksum == FFS_FIXED_CHECKSUM;
  }
  // Only the bytes behind the header count. The caller must have made sure that the file is at
  // least HeaderSize long, or the subtraction would wrap.
  UINT8 Sum = Sum8(File.Sub(HeaderSize, File.Size() - HeaderSize));
  return static_cast<UINT8>(Sum + Checksum) == 0;
}

// The early-dispatch value stands for three file types, so it is handled before the plain
// comparison. Pads are refused ahead of the equality test, so even a search for the pad type finds
// none.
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

// The offset of a file handle in the volume, when it could be a file the walk
// returned: inside the volume, 8-aligned, with its whole header there.
BOOLEAN HandleOffset(const ByteReader &Volume, const VOID *Handle, UINT64 *Offset) {
  const UINT8 *At = static_cast<const UINT8 *>(Handle);
  if (At < Volume.Data() || static_cast<UINT64>(At - Volume.Data()) > Volume.Size()) {
    return FALSE;
  }
  UINT64 Here = static_cast<UINT64>(At - Volume.Data());
  // The order matters: the short header must be known to fit before the attributes byte is read
  // from it, and that byte tells whether the longer header has to fit as well.
  if ((Here & 7) != 0 || !Volume.Contains(Here, sizeof(EFI_FFS_FILE_HEADER)) ||
      !Volume.Contains(Here, HeaderSizeOf(Volume.Le8(Here + kFileAttributes)))) {
    return FALSE;
  }
  *Offset = Here;
  return TRUE;
}

} // namespace

BOOLEAN PeiFvGuidEqual(const EFI_GUID *A, const EFI_GUID *B) { return GuidEqual(A, B); }

// The checks run outward from the fixed header, each one bounding what the next one reads:
// lengths, block map, checksum, extended header. Nothing is remembered, so the caller has to act
// on the status before it passes the volume on.
EFI_STATUS PeiFvCheckVolume(const VOID *Buffer, UINT64 BufferSize) {
  // Files sit at 8-byte offsets, so an 8-aligned volume keeps every header aligned.
  if (Buffer == NULL || BufferSize < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
      (reinterpret_cast<UINTN>(Buffer) & 7) != 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  ByteReader Header(Buffer, sizeof(EFI_FIRMWARE_VOLUME_HEADER));
  if (Header.Le32(kFvSignature) != EFI_FVH_SIGNATURE) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINT64 Length = Header.Le64(kFvLength);
  const UINT16 HeaderLength = Header.Le16(kFvHeaderLength);
  // An even HeaderLength lets the 16-bit sum below cover the header without a byte left over. The
  // MAX_UINTN test keeps the cast below from cutting FvLength where UINTN has 32 bits.
  if (Length > BufferSize || Length > MAX_UINTN || Length < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
      HeaderLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || HeaderLength > Length || (HeaderLength & 1) != 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  const ByteReader Volume(Buffer, static_cast<UINTN>(Length));
  const ByteReader FullHeader = Volume.Sub(0, HeaderLength);
  // The block map ends with a zero entry inside the header.
  for (UINT64 Offset = kFvBlockMap;; Offset += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    EFI_FV_BLOCK_MAP_ENTRY Entry;
    // The loop has no end condition of its own: a map without its zero entry runs on until an
    // entry no longer fits in HeaderLength bytes, and that failed read rejects the volume.
    if (!FullHeader.Read(Offset, Entry)) {
      return EFI_VOLUME_CORRUPTED;
    }
    if (Entry.NumBlocks == 0 && Entry.Length == 0) {
      break;
    }
  }
  // The 16-bit sum of the whole header is zero.
  UINT16 Sum = 0;
  for (UINT64 I = 0; I + 1 < HeaderLength; I += 2) {
    Sum = static_cast<UINT16>(Sum + FullHeader.Le16(I));
  }
  if (Sum != 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINT64 ExtOffset = FullHeader.Le16(kFvExtHeaderOffset);
  if (ExtOffset != 0) {
    // The fixed part must lie inside the volume before ExtHeaderSize is read from it; only then
    // can the claimed size be tested in turn. An extended header that overlaps the main one is
    // refused.
    if (ExtOffset < HeaderLength || !Volume.Contains(ExtOffset, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)) ||
        (ExtOffset & 3) != 0) {
      return EFI_VOLUME_CORRUPTED;
    }
    UINT32 ExtSize = Volume.Le32(ExtOffset + kExtHeaderSize);
    if (ExtSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) || !Volume.Contains(ExtOffset, ExtSize)) {
      return EFI_VOLUME_CORRUPTED;
    }
  }
  return EFI_SUCCESS;
}

// FALSE for any format GUID but the FFS3 one; the walk then passes over large files.
BOOLEAN PeiFvIsFfs3(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader) {
  EFI_GUID Format = {};
  ByteReader(FvHeader, sizeof(EFI_FIRMWARE_VOLUME_HEADER)).Read(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid),
                                                               Format);
  return GuidEqual(&Format, &Ffs3Guid);
}

UINT64 PeiFvFirstFileOffset(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader) {
  const ByteReader Volume = CheckedVolume(FvHeader);
  const UINT64 ExtOffset = Volume.Le16(kFvExtHeaderOffset);
  // An extended header at 96 with a size of 20 ends at 116, so the first file is at 120. Without
  // one, a 72-byte header puts it at 72.
  if (ExtOffset != 0) {
    return AlignUp8(ExtOffset + Volume.Le32(ExtOffset + kExtHeaderSize));
  }
  return AlignUp8(Volume.Le16(kFvHeaderLength));
}

// Reads only the 24-byte form, so that much is all the caller must have in place to learn which
// form it is.
UINT32 PeiFvFileHeaderSize(const EFI_FFS_FILE_HEADER *File) {
  return HeaderSizeOf(ByteReader(File, sizeof(EFI_FFS_FILE_HEADER)).Le8(kFileAttributes));
}

// Takes the header size first and then a reader of just that many bytes, so the extended size is
// read only when the attributes announce it. The result is not compared with any volume; that is
// left to the caller.
UINT64 PeiFvFileSize(const EFI_FFS_FILE_HEADER *File) {
  return FileSizeOf(ByteReader(File, PeiFvFileHeaderSize(File)));
}

// Gives one match per call; passing the handle back continues behind it. A name search restarts at
// the first file whatever the handle holds, so repeating it finds the same file again. The early
// exits, up to a bad size of the previous file, leave *FileHandle as it was; later failures leave
// it NULL.
EFI_STATUS WalkFfsFiles(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader, const EFI_GUID *FileName,
                        EFI_FV_FILETYPE SearchType, EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FvHeader == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const ByteReader Volume = CheckedVolume(FvHeader);
  const UINT64 Length = Volume.Size();
  const UINT32 FvAttributes = Volume.Le32(kFvAttributes);
  const BOOLEAN IsFfs3 = PeiFvIsFfs3(FvHeader);
  UINT64 Offset;
  if (*FileHandle == NULL || FileName != NULL) {
    Offset = PeiFvFirstFileOffset(FvHeader);
  } else {
    // A handle must be a file this walk could have returned.
    UINT64 At = 0;
    if (!HandleOffset(Volume, *FileHandle, &At)) {
      return EFI_INVALID_PARAMETER;
    }
    const ByteReader Header = Volume.Sub(At, HeaderSizeOf(Volume.Le8(At + kFileAttributes)));
    // The checksums of the previous file are not tested again, but its size is, since it leads to
    // the next file. A file at 72 with 45 bytes ends at 117, so the walk resumes at 120.
    UINT64 Size = FileSizeOf(Header);
    if (Size == 0 || !Volume.Contains(At, Size)) {
      return EFI_VOLUME_CORRUPTED;
    }
    Offset = AlignUp8(At + Size);
  }
  *FileHandle = NULL;
  // Testing Offset against Length first keeps the subtraction from wrapping. A rest of 24 bytes or
  // fewer ends the walk as not found.
  while (Offset < Length && Length - Offset > sizeof(EFI_FFS_FILE_HEADER)) {
    const UINT8 Attributes = Volume.Le8(Offset + kFileAttributes);
    const BOOLEAN Large = (Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
    const UINT32 HeaderSize = HeaderSizeOf(Attributes);
    ByteReader Header;
    if (!Volume.Sub(Offset, HeaderSize, Header)) {
      return EFI_NOT_FOUND;
    }
    EFI_GUID Name;
    Header.Read(0, Name);
    const UINT8 State = FileState(FvAttributes, Header);
    switch (State) {
    case EFI_FILE_HEADER_CONSTRUCTION:
    case EFI_FILE_HEADER_INVALID:
      if (Large && !IsFfs3) {
        DEBUG((DEBUG_ERROR, "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &Name));
      }
      // The header was never completed, so its size field cannot be relied on and only the header
      // is stepped over. Both forms, 24 and 32 bytes, keep Offset 8-aligned.
      Offset += HeaderSize;
      continue;
    case EFI_FILE_DELETED:
    case EFI_FILE_DATA_VALID:
    case EFI_FILE_MARKED_FOR_UPDATE:
      break;
    default: // header valid, a bit above 0x20, or no bit at all
      return EFI_NOT_FOUND;
    }
    UINT64 Size = FileSizeOf(Header);
    ByteReader File;
    // The lower bound also catches the 0 that FileSizeOf gives for an inconsistent header, and it
    // keeps the data size computed later from wrapping.
    if (Size < HeaderSize || !Volume.Sub(Offset, Size, File)) {
      return EFI_VOLUME_CORRUPTED;
    }
    UINT64 Next = AlignUp8(Offset + Size);
    // A deleted file still takes up its space, so its size must be sound, but its checksums and
    // name no longer matter.
    if (State == EFI_FILE_DELETED) {
      Offset = Next;
      continue;
    }
    if (!HeaderChecksumOk(Header)) {
      return EFI_VOLUME_CORRUPTED;
    }
    if (Large && !IsFfs3) {
      // A large file cannot live in a volume of the older format: it is
      // passed over whole, whatever its data holds.
      DEBUG((DEBUG_ERROR, "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &Name));
      Offset = Next;
      continue;
    }
    if (!FileChecksumOk(File, HeaderSize)) {
      return EFI_VOLUME_CORRUPTED;
    }
    // A given name decides alone: SearchType is then ignored, and even a pad file can match.
    BOOLEAN Match = FileName != NULL ? GuidEqual(&Name, FileName) : TypeMatches(SearchType, Header.Le8(kFileType));
    if (Match) {
      *FileHandle = const_cast<UINT8 *>(File.Data());
      return EFI_SUCCESS;
    }
    Offset = Next;
  }
  return EFI_NOT_FOUND;
}

// Repeats the handle, state and size checks, since the handle comes from the caller, but computes
// no checksums. *FileInfo is written only after every check has passed.
EFI_STATUS PeiFvGetFileInfo(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader, BOOLEAN InstanceIsFfs3,
                            EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo) {
  static const UINT8 Alignment[] = {0, 4, 7, 9, 10, 12, 15, 16};
  static const UINT8 Alignment2[] = {17, 18, 19, 20, 21, 22, 23, 24};
  if (FvHeader == NULL || FileHandle == NULL || FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const ByteReader Volume = CheckedVolume(FvHeader);
  UINT64 At = 0;
  if (!HandleOffset(Volume, FileHandle, &At)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 FileAttributes = Volume.Le8(At + kFileAttributes);
  const UINT32 HeaderSize = HeaderSizeOf(FileAttributes);
  const ByteReader Header = Volume.Sub(At, HeaderSize);
  EFI_GUID Name;
  Header.Read(0, Name);
  const UINT32 FvAttributes = Volume.Le32(kFvAttributes);
  UINT8 State = FileState(FvAttributes, Header);
  // A file marked for update still holds valid data, so it is reported like a valid one; a deleted
  // file is refused.
  if (State != EFI_FILE_DATA_VALID && State != EFI_FILE_MARKED_FOR_UPDATE) {
    return EFI_INVALID_PARAMETER;
  }
  if (HeaderSize == sizeof(EFI_FFS_FILE_HEADER2) && !InstanceIsFfs3) {
    DEBUG((DEBUG_ERROR, "It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &Name));
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Size = FileSizeOf(Header);
  // BufferSize has 32 bits, so a file with more data than that is refused instead of being
  // reported with a cut size.
  if (Size < HeaderSize || !Volume.Contains(At, Size) || Size - HeaderSize > MAX_UINT32) {
    return EFI_INVALID_PARAMETER;
  }
  FileInfo->FileName = Name;
  FileInfo->FileType = Header.Le8(kFileType);
  // The three alignment bits become an index from 0 to 7, which fits both tables. Index 2 gives 7
  // from the first and 19 from the second.
  UINT8 Index = (FileAttributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  UINT32 Attributes = (FileAttributes & FFS_ATTRIB_DATA_ALIGNMENT_2) != 0 ? Alignment2[Index] : Alignment[Index];
  if ((FileAttributes & FFS_ATTRIB_FIXED) != 0) {
    Attributes |= EFI_FV_FILE_ATTRIB_FIXED;
  }
  if ((FvAttributes & EFI_FVB2_MEMORY_MAPPED) != 0) {
    Attributes |= EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  }
  FileInfo->FileAttributes = Attributes;
  FileInfo->Buffer = const_cast<UINT8 *>(Volume.At(At + HeaderSize, Size - HeaderSize));
  FileInfo->BufferSize = static_cast<UINT32>(Size - HeaderSize);
  return EFI_SUCCESS;
}

// A bad signature leaves *VolumeInfo untouched. After that it is cleared before it is filled, so
// FvName stays zero when the volume has no usable extended header.
EFI_STATUS PeiFvGetVolumeInfo(EFI_PEI_FV_HANDLE FvHandle, EFI_FV_INFO *VolumeInfo) {
  if (FvHandle == NULL || VolumeInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ByteReader Header(FvHandle, sizeof(EFI_FIRMWARE_VOLUME_HEADER));
  if (Header.Le32(kFvSignature) != EFI_FVH_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Length = Header.Le64(kFvLength);
  *VolumeInfo = {};
  VolumeInfo->FvAttributes = Header.Le32(kFvAttributes);
  Header.Read(OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid), VolumeInfo->FvFormat);
  // Only the signature was checked: the name is taken only when the whole
  // extended header lies inside the volume's own length.
  const UINT64 ExtOffset = Header.Le16(kFvExtHeaderOffset);
  if (ExtOffset != 0 && RangeInside(ExtOffset, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER), Length) &&
      ExtOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) <= MAX_UINTN) {
    const ByteReader Ext(static_cast<const UINT8 *>(FvHandle) + ExtOffset, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER));
    Ext.Read(OFFSET_OF(EFI_FIRMWARE_VOLUME_EXT_HEADER, FvName), VolumeInfo->FvName);
  }
  VolumeInfo->FvStart = FvHandle;
  VolumeInfo->FvSize = Length;
  return EFI_SUCCESS;
}
