// hexedit [[-f] file | -d device first count | -m address size]: the
// full-screen hex editor over the bytes of a file, of a range of blocks of
// a block device or of a range of memory.
//
// Screen columns of a byte row (1-based):
//   1-8 offset "%8X" | 10-32 bytes 1-8 | 35-57 bytes 9-16 | 60-75 characters
// The bytes are kept flat; row r holds bytes (r - 1) x 16 .. r x 16 - 1, and
// the last row, where bytes are appended, is never full (a size that is a
// multiple of 16 ends with an empty row).
#include "../Debug1FileIo.h"
#include "../Debug1Internal.h"
#include "../EditorBars.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PhysicalMemoryLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/Shell.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// Tells where the buffer came from, and so how it is reloaded and stored. The kind is also passed
// to TitleBarDraw as a plain number, so check that function before renumbering.
constexpr UINT32 kSourceDisk = 3;
constexpr UINT32 kSourceMemory = 4;
// Memory ranges end at or below 4 GiB.
constexpr UINT64 kMemoryLimit = 0xFFFFFFFFULL;
constexpr UINT32 kSourceFile = 5;
// The screen columns are laid out for sixteen bytes. The column formulas, the character area and
// the pointer limits 10 and 57 would have to change along with this value.
constexpr UINTN kRowBytes = 16;

// Rows and columns both count from 1. The same type serves for screen cells (ScreenPos,
// PointerPos) and for places in the buffer (BytePos), where Column is a byte number from 1 to 16.
struct HEX_POSITION {
  UINTN Row;
  UINTN Column;
  bool operator==(const HEX_POSITION &) const = default;
};

// The buffer and the cursor on it. Size counts the bytes in use and Capacity those allocated. Once
// a source is loaded, ScreenPos.Row equals BytePos.Row - ViewTop + 2, and HexImageMoveTo keeps it
// so. Copying the struct copies the Data pointer, not the bytes, so a copy must not free or read
// through it.
struct HEX_EDITOR_IMAGE {
  UINT8 *Data;
  UINTN Size;
  UINTN Capacity;
  HEX_POSITION ScreenPos;
  HEX_POSITION PointerPos;
  HEX_POSITION BytePos;
  // The buffer row shown on screen row 2, directly below the title bar.
  UINTN ViewTop;
  // TRUE while the cursor stands on the first of the two digits of its byte.
  BOOLEAN OnHighNibble;
  BOOLEAN Modified;
  UINT32 SourceKind;
};

struct HEX_FILE_SOURCE {
  CHAR16 *PathName;
  BOOLEAN ReadOnly;
};

// The block range as it was loaded. HexImageStore writes back to this same range, and BlockSize
// lets it notice that the device now has blocks of another size.
struct HEX_DISK_SOURCE {
  CHAR16 *DeviceName;
  UINTN BlockSize;
  UINTN BlockCount;
  UINT64 FirstBlock;
};

struct HEX_MEMORY_SOURCE {
  UINT64 Address;
  UINTN Length;
};

struct HEX_EDITOR_STATE {
  HEX_EDITOR_IMAGE Image;
  UINTN ScreenRows;
  UINTN ScreenColumns;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInputEx;
  // The selected bytes, counted from 1 with both ends included; 0 means that end is not set. The
  // bytes at offsets 0 to 3 are SelStart 1 and SelEnd 4. A block counts as selected when both ends
  // are set.
  UINTN SelStart;
  UINTN SelEnd;
  // The console's pointer (NULL without one) and the movement not yet
  // worth a whole cell.
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer;
  INT64 PointerAccumX;
  INT64 PointerAccumY;
};

// The left button as the last report left it, whether the pointer moved
// since it went down, and the byte (0-based) it went down on.
struct HEX_DRAG {
  BOOLEAN Down;
  BOOLEAN Moved;
  UINTN PressOffset;
};

HEX_EDITOR_STATE HexEditor;
HEX_DRAG Drag;
// The state as it was before the current key or pointer report. The drawing code compares it with
// the live state to find out what has to be painted again. It shares Data with the live image and
// owns nothing.
HEX_EDITOR_IMAGE ImageBackup;
HEX_FILE_SOURCE FileSource;
HEX_DISK_SOURCE DiskSource;
HEX_DISK_SOURCE DiskBackup;
HEX_MEMORY_SOURCE MemorySource;
HEX_MEMORY_SOURCE MemoryBackup;
CHAR16 *FileBackupName = NULL;
BOOLEAN FileBackupReadOnly = FALSE;
// Bytes of the last cut. They survive the opening of another source, so a block can be carried
// from one source to another, and are freed in HexRelease.
UINT8 *ClipBoard = NULL;
UINTN ClipBoardSize = 0;
// Three sizes of repaint: the whole screen, all byte rows, or just the row of the cursor. Commands
// set these flags, HexImageDraw clears the two smaller ones and HexRefresh clears this one.
BOOLEAN ScreenRedrawWanted = FALSE;
BOOLEAN ImageRedrawWanted = FALSE;
BOOLEAN RowRedrawWanted = FALSE;
BOOLEAN ExitWanted = FALSE;
// Set once the changed length of a disk or memory buffer has been reported, so that the warning
// does not return after each key.
BOOLEAN LengthWarned = FALSE;
UINTN SavedMode = 0;
UINTN SavedAttribute = 0;

HEX_EDITOR_IMAGE &Image() { return HexEditor.Image; }
UINTN Rows() { return HexEditor.ScreenRows; }
UINTN Columns() { return HexEditor.ScreenColumns; }
UINTN RowCount() { return Image().Size / kRowBytes + 1; }
// Row counts from 1. With a Size of 20, row 1 has 16 bytes, row 2 has 4 and row 3 has 0. Start is
// compared with Size first because the subtraction would wrap for rows past the end.
UINTN RowBytes(UINTN Row) {
  UINTN Start = (Row - 1) * kRowBytes;
  return Start >= Image().Size ? 0 : (Image().Size - Start < kRowBytes ? Image().Size - Start : kRowBytes);
}
// The result can equal Size: that is the place after the last byte, where typing appends. Code
// that reads a byte at the cursor has to rule this out first.
UINTN CursorOffset() { return (Image().BytePos.Row - 1) * kRowBytes + Image().BytePos.Column - 1; }

// Formats into a temporary pool string and posts it. If the formatting fails, an empty text is
// posted in its place.
VOID EFIAPI PostFormat(const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  CHAR16 *Message = StrJoinFormatV(NULL, Format, Marker);
  VA_END(Marker);
  StatusBarPost(Message != NULL ? Message : u"");
  if (Message != NULL) {
    PoolFree(Message);
  }
}


VOID ReplaceName(CHAR16 **Slot, const CHAR16 *Value) {
  // HexReload passes the stored name itself, which then needs no copying. In the other case the
  // copy is made before the old string is freed, so Value is still readable while it is copied. A
  // failed copy leaves the slot NULL.
  if (*Slot == Value) {
    return;
  }
  CHAR16 *Copy = EditorDuplicate(Value);
  if (*Slot != NULL) {
    PoolFree(*Slot);
  }
  *Slot = Copy;
}

// Takes Data (Size bytes, pool) as the new buffer.
VOID HexImageTake(UINT8 *Data, UINTN Size) {
  if (Image().Data != NULL) {
    PoolFree(Image().Data);
  }
  Image().Data = Data;
  Image().Size = Size;
  // There is no slack after a load, so the first appended byte makes HexImageReserve allocate.
  Image().Capacity = Size;
}

// Grows by half so that typing at the end does not reallocate for each byte: a request for 1000
// bytes allocates 1500, and small requests get 64. The buffer may move, so pointers into Data
// taken earlier are stale afterwards. On FALSE the old buffer and its contents are unchanged.
BOOLEAN HexImageReserve(UINTN Size) {
  if (Size <= Image().Capacity) {
    return TRUE;
  }
  // Keeps Size + Size / 2 from wrapping.
  if (Size > MAX_UINTN / 2) {
    return FALSE;
  }
  UINTN Grown = Size < 64 ? 64 : Size + Size / 2;
  UINT8 *Data = (UINT8 *)PoolRealloc(Image().Capacity, Grown, Image().Data);
  if (Data == NULL) {
    return FALSE;
  }
  Image().Data = Data;
  Image().Capacity = Grown;
  return TRUE;
}

// Sets the cursor and scrolls when the target is out of view. A row in view changes the screen row
// and leaves ViewTop alone. Otherwise the cursor keeps its screen row and the view slides under
// it. The caller must pass a row from 1 to RowCount() and a byte from 1 to 16; neither is checked
// here.
VOID HexImageMoveTo(UINTN Row, UINTN Byte, BOOLEAN High) {
  HEX_EDITOR_IMAGE &I = Image();
  // The title bar and the status bar take one row each. On a screen of 25 rows, 23 remain: screen
  // rows 2 to 24.
  const UINTN Shown = Rows() > 2 ? Rows() - 2 : 1;
  I.OnHighNibble = High;
  if (Row >= I.ViewTop && Row < I.ViewTop + Shown) {
    I.ScreenPos.Row = Row - I.ViewTop + 2;
  } else if (Row < I.ViewTop && Row + 1 < I.ScreenPos.Row) {
    // Near the top of the buffer, keeping the screen row would put ViewTop below 1. Placing the
    // cursor on screen row Row + 1 makes ViewTop exactly 1 in the line below.
    I.ScreenPos.Row = Row + 1;
  }
  I.BytePos.Row = Row;
  // With the cursor on screen row 24 and Row going from 23 to 24, ViewTop becomes 24 + 2 - 24 = 2,
  // a scroll by one row.
  I.ViewTop = Row + 2 - I.ScreenPos.Row;
  I.BytePos.Column = Byte;
  // Bytes 9 to 16 lie one column further right because of the gap between the groups. Byte 8
  // starts in column 31, byte 9 in column 35, and the second digit is one column after the first.
  I.ScreenPos.Column = (Byte <= 8 ? 3 * Byte + 7 : 3 * Byte + 8) + (High ? 0 : 1);
}

// Offset 16 becomes row 2, byte 1. An Offset equal to Size is allowed and gives the append
// position. The cursor lands on the high digit whatever it stood on before.
VOID HexImageMoveToOffset(UINTN Offset) { HexImageMoveTo(Offset / kRowBytes + 1, Offset % kRowBytes + 1, TRUE); }

// Removes Count bytes at Offset, copying them to Destination when given;
// the cursor keeps its byte.
EFI_STATUS HexImageDelete(UINTN Offset, UINTN Count, UINT8 *Destination) {
  HEX_EDITOR_IMAGE &I = Image();
  // Written as a subtraction so that a large Count cannot wrap Offset + Count past the check.
  if (Offset > I.Size || Count > I.Size - Offset) {
    return EFI_LOAD_ERROR;
  }
  if (I.Size == 0) {
    return EFI_SUCCESS;
  }
  if (Destination != NULL) {
    MemCopy(Destination, I.Data + Offset, Count);
  }
  // Closes the gap by moving the tail down. The two ranges overlap when the tail is longer than
  // Count.
  MemCopy(I.Data + Offset, I.Data + Offset + Count, I.Size - Offset - Count);
  I.Size -= Count;
  // BytePos still holds the position from before the removal. Deleting 4 bytes at offset 8 takes a
  // cursor at 20 to 16, one at 10 to 8, and leaves one at 5 where it is.
  UINTN Cursor = CursorOffset();
  if (Cursor >= Offset + Count) {
    Cursor -= Count;
  } else if (Cursor >= Offset) {
    Cursor = Offset;
  }
  HexImageMoveToOffset(Cursor);
  return EFI_SUCCESS;
}

// Puts the cursor at the first byte of a buffer just taken over, so HexImageTake must run before
// it. Quiet serves HexReload: the message in the status bar and the selection stay as they are.
VOID HexImageReset(BOOLEAN Quiet) {
  HEX_EDITOR_IMAGE &I = Image();
  I.ScreenPos = {2, 10};
  I.PointerPos = {2, 10};
  I.ViewTop = 1;
  I.OnHighNibble = TRUE;
  I.BytePos = {1, 1};
  if (!Quiet) {
    PostFormat(u"%d Lines Read", RowCount());
    HexEditor.SelStart = 0;
    HexEditor.SelEnd = 0;
  }
  I.Modified = FALSE;
  ImageRedrawWanted = TRUE;
}

// Everything is read into locals, and the current buffer and name are replaced after the last step
// that can fail. A failed load therefore leaves the editor with what it had. A file that doesn't
// exist opens as an empty buffer.
EFI_STATUS HexFileLoad(const CHAR16 *Name, BOOLEAN Quiet) {
  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Bytes = NULL;
  UINTN Size = 0;
  BOOLEAN ReadOnly = FALSE;
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = ShellOpenPath(Name, &Handle, EFI_FILE_MODE_READ);
  if (!EFI_ERROR(Status)) {
    ShellFileOwner Owner(Handle);
    PoolPtr<EFI_FILE_INFO> Info(Handle != NULL ? ShellHandleInfo(Handle) : NULL);
    if (Info.Get() == NULL) {
      Status = EFI_LOAD_ERROR;
    } else if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
      Status = Debug1ReadWholeFile(Handle, MAX_UINTN / 4, &Bytes, &Size);
    }
  } else if (Status == EFI_NOT_FOUND) {
    // Creating the file and deleting it again shows whether it can be written at that path. The
    // name then stays absent from the volume until the first save.
    Status = ShellOpenPath(Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
    if (!EFI_ERROR(Status)) {
      Status = ShellHandleDelete(&Handle);
      // This status is a warning, which EFI_ERROR doesn't count as a failure, so it is turned into
      // an error by hand.
      if (Status == EFI_WARN_DELETE_FAILURE) {
        Status = EFI_ACCESS_DENIED;
      }
    }
    // Gives the empty buffer a non-NULL Data while Size stays 0.
    Bytes = (UINT8 *)PoolAllocZero(1);
    if (!EFI_ERROR(Status) && Bytes == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (EFI_ERROR(Status)) {
    if (Bytes != NULL) {
      PoolFree(Bytes);
    }
    PostFormat(u"Read error on file %s: %r", Name, Status);
    return Status;
  }
  ReplaceName(&FileSource.PathName, Name);
  FileSource.ReadOnly = ReadOnly;
  HexImageTake(Bytes, Size);
  Image().SourceKind = kSourceFile;
  HexImageReset(Quiet);
  return EFI_SUCCESS;
}

// The block I/O protocol of a device named as in the shell's map.
EFI_STATUS HexDiskFind(const CHAR16 *Device, EFI_BLOCK_IO_PROTOCOL **BlockIo) {
  // A map name leads to a device path, and the path to a handle with block I/O.
  // EFI_INVALID_PARAMETER marks a name that isn't in the map; HexDiskLoad gives that case its own
  // message.
  const EFI_DEVICE_PATH_PROTOCOL *Path =
      gEfiShellProtocol != NULL ? gEfiShellProtocol->GetDevicePathFromMap(Device) : NULL;
  if (Path == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // LocateDevicePath advances the pointer it is given, so it gets one of its own.
  EFI_DEVICE_PATH_PROTOCOL *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath(const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid), &Walk, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid), (VOID **)BlockIo);
}

// The bytes of the block range, checked against the medium without any
// sum that could wrap.
EFI_STATUS HexDiskRange(EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT64 First, UINTN Count, UINTN *Bytes) {
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  // LastBlock is itself a valid block. With LastBlock 99 and First 98, a Count of 2 passes (1 > 1
  // is false) and a Count of 3 is refused. Count 0 has to be caught first, or Count - 1 would
  // wrap. The final test keeps the byte size within UINTN.
  if (Count == 0 || Media->BlockSize == 0 || First > Media->LastBlock || Count - 1 > Media->LastBlock - First ||
      Count > MAX_UINTN / Media->BlockSize) {
    return EFI_INVALID_PARAMETER;
  }
  *Bytes = Count * Media->BlockSize;
  return EFI_SUCCESS;
}

// The blocks are read into a new buffer, and DiskSource and the image change after the read has
// succeeded. Until then a failure costs nothing but the message.
EFI_STATUS HexDiskLoad(const CHAR16 *Device, UINT64 First, UINTN Count, BOOLEAN Quiet) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  EFI_STATUS Status = HexDiskFind(Device, &BlockIo);
  if (Status == EFI_INVALID_PARAMETER) {
    StatusBarPost(u"Cannot Find Device");
    return Status;
  }
  if (EFI_ERROR(Status)) {
    StatusBarPost(u"Read Disk Failed");
    return Status;
  }
  UINTN Size = 0;
  if (EFI_ERROR(HexDiskRange(BlockIo, First, Count, &Size))) {
    StatusBarPost(u"Invalid Offset + Size");
    return EFI_LOAD_ERROR;
  }
  UINT8 *Bytes = (UINT8 *)PoolAllocZero(Size);
  if (Bytes == NULL) {
    StatusBarPost(u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, First, Size, Bytes))) {
    PoolFree(Bytes);
    StatusBarPost(u"Read Disk Failed");
    return EFI_LOAD_ERROR;
  }
  // Saving goes back to exactly this device and range, so the fields must describe the buffer that
  // is taken over below.
  ReplaceName(&DiskSource.DeviceName, Device);
  DiskSource.FirstBlock = First;
  DiskSource.BlockCount = Count;
  DiskSource.BlockSize = BlockIo->Media->BlockSize;
  HexImageTake(Bytes, Size);
  Image().SourceKind = kSourceDisk;
  HexImageReset(Quiet);
  return EFI_SUCCESS;
}

// A range that starts and ends below 4 GiB, of at least one byte.
BOOLEAN HexMemoryRangeValid(UINT64 Address, UINT64 Length) {
  // Address 0xFFFFFFFF with Length 1 passes, since 0 <= 0, and with Length 2 it is refused. Length
  // 0 is excluded first because Length - 1 would wrap. The last test matters where UINTN is 32
  // bits wide.
  return Length != 0 && Address <= kMemoryLimit && Length - 1 <= kMemoryLimit - Address && Length <= MAX_UINTN;
}

// Works on a copy of the range: edits stay in the pool buffer, and memory itself changes when
// HexImageStore writes the buffer back.
EFI_STATUS HexMemoryLoad(UINT64 Address, UINTN Length, BOOLEAN Quiet) {
  UINT8 *Bytes = Length != 0 ? (UINT8 *)PoolAllocZero(Length) : NULL;
  if (Bytes == NULL) {
    StatusBarPost(u"Read Memory Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(PhysicalMemoryRead(Address, Bytes, Length))) {
    PoolFree(Bytes);
    StatusBarPost(u"Memory Specified Not Accessible");
    return EFI_LOAD_ERROR;
  }
  MemorySource.Address = Address;
  MemorySource.Length = Length;
  HexImageTake(Bytes, Length);
  Image().SourceKind = kSourceMemory;
  HexImageReset(Quiet);
  return EFI_SUCCESS;
}

// Disk and memory ranges have a fixed place and length, so their buffer must keep the size it was
// loaded with. A file may grow or shrink, and for it the result is FALSE.
BOOLEAN HexSourceSizeChanged(VOID) {
  return (Image().SourceKind == kSourceDisk && Image().Size != DiskSource.BlockCount * DiskSource.BlockSize) ||
         (Image().SourceKind == kSourceMemory && Image().Size != MemorySource.Length);
}

// Callback through which Debug1ReplaceFile asks for the contents. It writes the live buffer, so
// the buffer must not change while a save is running.
EFI_STATUS HexWriteBytes(SHELL_FILE_HANDLE Handle, VOID *Context) {
  (VOID) Context;
  return Debug1WriteAll(Handle, Image().Data, Image().Size);
}

// Writes the buffer back to where it came from. Name matters for files alone; for disk and memory
// it is ignored and may be NULL. Modified is cleared after a successful write, so a failed save
// leaves the buffer marked as changed.
EFI_STATUS HexImageStore(const CHAR16 *Name) {
  HEX_EDITOR_IMAGE &I = Image();
  if (I.SourceKind == kSourceMemory) {
    if (!I.Modified) {
      return EFI_SUCCESS;
    }
    if (HexSourceSizeChanged()) {
      StatusBarPost(u"Disk/Mem Buffer Length should not be changed");
      return EFI_BAD_BUFFER_SIZE;
    }
    // The whole range is written back, not just the bytes that were edited.
    if (EFI_ERROR(PhysicalMemoryWrite(MemorySource.Address, I.Data, I.Size))) {
      return EFI_LOAD_ERROR;
    }
    I.Modified = FALSE;
    return EFI_SUCCESS;
  }
  if (I.SourceKind == kSourceDisk) {
    if (!I.Modified) {
      return EFI_SUCCESS;
    }
    // Blocks are written whole: a buffer that grew or shrank would put
    // other bytes where they were, so it is not stored at all.
    if (HexSourceSizeChanged()) {
      StatusBarPost(u"Disk/Mem Buffer Length should not be changed");
      return EFI_BAD_BUFFER_SIZE;
    }
    EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
    // The device is looked up by name again, since no protocol pointer is kept from the load.
    EFI_STATUS Status = HexDiskFind(DiskSource.DeviceName, &BlockIo);
    if (EFI_ERROR(Status)) {
      return EFI_INVALID_PARAMETER;
    }
    UINTN Size = 0;
    // The write stands last in the chain, so it is reached once the range still fits the medium,
    // its byte size equals the buffer and the block size is the one from the load.
    if (EFI_ERROR(HexDiskRange(BlockIo, DiskSource.FirstBlock, DiskSource.BlockCount, &Size)) || Size != I.Size ||
        BlockIo->Media->BlockSize != DiskSource.BlockSize ||
        EFI_ERROR(BlockIo->WriteBlocks(BlockIo, BlockIo->Media->MediaId, DiskSource.FirstBlock, Size, I.Data))) {
      return EFI_LOAD_ERROR;
    }
    I.Modified = FALSE;
    return EFI_SUCCESS;
  }
  // An unchanged buffer isn't written over its own file again. If that file is gone from the
  // volume, the test fails and the file is written anew even without changes.
  if (FileSource.PathName != NULL && StrCompare(Name, FileSource.PathName) == 0 && !EFI_ERROR(ShellPathIsFile(Name))) {
    if (!I.Modified) {
      return EFI_SUCCESS;
    }
    if (FileSource.ReadOnly) {
      StatusBarPost(u"Read Only File Can Not Be Saved");
      return EFI_SUCCESS;
    }
  }
  // Step tells after a failure how far the replacement got, which selects the message below.
  Debug1ReplaceStep Step = Debug1ReplaceStep::Create;
  EFI_STATUS Status = Debug1ReplaceFile(Name, HexWriteBytes, NULL, &Step);
  if (EFI_ERROR(Status)) {
    StatusBarPost(Step == Debug1ReplaceStep::Directory ? u"Directory Can Not Be Saved"
                  : Step == Debug1ReplaceStep::Create  ? u"Create File Failed"
                                                       : u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  I.Modified = FALSE;
  PostFormat(u"%d Lines Written", RowCount());
  const CHAR16 *Given = Name;
  // StrOrderNoCase takes the addresses of the two string pointers, hence the local Given. A name
  // that differs in case alone keeps its stored spelling.
  if (FileSource.PathName == NULL || StrOrderNoCase(&Given, &FileSource.PathName) != 0) {
    ReplaceName(&FileSource.PathName, Name);
  }
  FileSource.ReadOnly = FALSE;
  return EFI_SUCCESS;
}

// Loads the previous source again, quietly.
EFI_STATUS HexReload(UINT32 Kind) {
  if (Kind == kSourceMemory) {
    return HexMemoryLoad(MemorySource.Address, MemorySource.Length, TRUE);
  }
  if (Kind == kSourceDisk) {
    return HexDiskLoad(DiskSource.DeviceName, DiskSource.FirstBlock, DiskSource.BlockCount, TRUE);
  }
  return HexFileLoad(FileSource.PathName, TRUE);
}

CHAR16 HexDigit(UINTN Value) { return (CHAR16)(Value < 10 ? u'0' + Value : u'a' + Value - 10); }

// Offset counts from 0 and the selection from 1, hence the + 1. With one end still unset, no byte
// is selected.
BOOLEAN Selected(UINTN Offset) {
  return HexEditor.SelStart != 0 && HexEditor.SelEnd != 0 && Offset + 1 >= HexEditor.SelStart &&
         Offset + 1 <= HexEditor.SelEnd;
}

// First screen column of a byte's two digits. It has to agree with HexImageMoveTo, which places
// the cursor, and with HexImagePointerColumn, which goes the other way.
UINTN ByteColumn(UINTN Byte) { return Byte <= 8 ? 3 * Byte + 7 : 3 * Byte + 8; }

// Builds the row as text, paints it in the normal attribute and then paints the selected bytes
// over it in the inverse one. A row with fewer than 16 bytes keeps blanks in the unused places.
VOID HexRowDraw(UINTN Row, UINTN ScreenRow) {
  const UINTN Start = (Row - 1) * kRowBytes;
  const UINTN Count = RowBytes(Row);
  CHAR16 Line[76];
  for (CHAR16 &Char : Line) {
    Char = u' ';
  }
  // From the highest digit to the lowest: for Start 0x1A0 the shifts 28 to 0 give 000001a0. The
  // loop further down turns these eight cells, and no others, to upper case.
  for (UINTN Digit = 0; Digit < 8; Digit++) {
    Line[Digit] = HexDigit((Start >> (4 * (7 - Digit))) & 0xF);
  }
  for (UINTN Byte = 1; Byte <= Count; Byte++) {
    UINT8 Value = Image().Data[Start + Byte - 1];
    // ByteColumn counts from 1 and Line from 0, so the high digit goes one cell before the number
    // it returns.
    Line[ByteColumn(Byte) - 1] = HexDigit(Value >> 4);
    Line[ByteColumn(Byte)] = HexDigit(Value & 0xF);
    // Bytes without a glyph of their own show as dots, so every column
    // stays where it belongs.
    Line[59 + Byte - 1] = Value < 0x20 || (Value >= 0x7F && Value < 0xA0) ? u'.' : (CHAR16)Value;
  }
  for (UINTN Digit = 0; Digit < 8; Digit++) {
    if (Line[Digit] >= u'a') {
      Line[Digit] = (CHAR16)(Line[Digit] - u'a' + u'A');
    }
  }
  BlankScreenRow(ScreenRow, Columns(), Rows());
  EditorPutText(1, ScreenRow, Line, 75, Columns(), Rows());
  if (HexEditor.SelStart == 0 || HexEditor.SelEnd == 0) {
    return;
  }
  const UINTN Saved = (UINTN)gST->ConOut->Mode->Attribute;
  gST->ConOut->SetAttribute(gST->ConOut, EditorInverse(Saved));
  for (UINTN Byte = 1; Byte <= Count; Byte++) {
    if (!Selected(Start + Byte - 1)) {
      continue;
    }
    const BOOLEAN NextToo = Byte < Count && Selected(Start + Byte);
    // If the next byte is selected too, the blank between them is painted as well, so that the
    // block looks unbroken. That makes 3 cells, or 4 after byte 8 where the gap is wider. The last
    // selected byte of a row takes its 2 digits.
    UINTN Width = NextToo ? (Byte == 8 ? 4 : 3) : 2;
    EditorPutText(ByteColumn(Byte), ScreenRow, Line + ByteColumn(Byte) - 1, Width, Columns(), Rows());
  }
  gST->ConOut->SetAttribute(gST->ConOut, Saved);
}

VOID HexPlaceCursor(VOID) {
  // The console counts cells from 0, ScreenPos from 1.
  gST->ConOut->SetCursorPosition(gST->ConOut, Image().ScreenPos.Column - 1, Image().ScreenPos.Row - 1);
}

EFI_STATUS HexImageDraw(VOID) {
  HEX_EDITOR_IMAGE &I = Image();
  // Scrolling raises no flag of its own. It shows as a ViewTop that differs from the snapshot, and
  // it forces all rows to be painted.
  const BOOLEAN ViewMoved = I.ViewTop != ImageBackup.ViewTop;
  if (!ScreenRedrawWanted && !ImageRedrawWanted && !RowRedrawWanted && !ViewMoved) {
    HexPlaceCursor();
    return EFI_SUCCESS;
  }
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  // One row is enough when nothing else moved. The row painted is the one the cursor is on now, so
  // a command that edits a row and then leaves it has to ask for ImageRedrawWanted.
  if (RowRedrawWanted && !ViewMoved && !ImageRedrawWanted && !ScreenRedrawWanted) {
    HexRowDraw(I.BytePos.Row, I.ScreenPos.Row);
  } else {
    UINTN Row = I.ViewTop;
    UINTN ScreenRow = 2;
    // The bound stops one row short of the bottom, which belongs to the status bar. The second
    // loop blanks what is left below the end of the buffer, such as rows that a deletion has
    // emptied.
    for (; ScreenRow + 1 <= Rows() && Row <= RowCount(); ScreenRow++, Row++) {
      HexRowDraw(Row, ScreenRow);
    }
    for (; ScreenRow + 1 <= Rows(); ScreenRow++) {
      BlankScreenRow(ScreenRow, Columns(), Rows());
    }
  }
  HexPlaceCursor();
  ImageRedrawWanted = FALSE;
  RowRedrawWanted = FALSE;
  // The rows just drawn may have covered the pointer's cell.
  PointerDrawWanted = TRUE;
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  return EFI_SUCCESS;
}

// Taken before each key and each pointer report. Without a fresh copy, the comparisons in
// HexRefresh and HexImageDraw would be made against an older state.
VOID HexImageSnapshot(VOID) {
  ImageBackup = Image();
  ReplaceName(&FileBackupName, FileSource.PathName);
  FileBackupReadOnly = FileSource.ReadOnly;
  // The struct assignment would overwrite the backup's own name with the pointer from DiskSource.
  // The old string would leak, and both structs would own one name, which HexRelease would then
  // free twice. So the pointer is put back, and ReplaceName makes a separate copy.
  CHAR16 *Device = DiskBackup.DeviceName;
  DiskBackup = DiskSource;
  DiskBackup.DeviceName = Device;
  ReplaceName(&DiskBackup.DeviceName, DiskSource.DeviceName);
  MemoryBackup = MemorySource;
}

BOOLEAN HexImagePointerColumn(UINTN Column, UINTN *Byte, BOOLEAN *High);

// One cell of the byte columns drawn afresh: a blank, then the digit of the
// byte under it if there is one, in the cell's own attribute (the selection
// one inside the selection) or, with Opposite, in the other one.
VOID HexPointerCell(const HEX_POSITION &At, BOOLEAN Opposite) {
  // Screen row 1 and the last row hold the bars and are left untouched.
  if (At.Row < 2 || At.Column < 1 || At.Row + 1 > Rows() || At.Column > Columns()) {
    return;
  }
  const UINTN Normal = (UINTN)gST->ConOut->Mode->Attribute;
  const UINTN Row = At.Row + Image().ViewTop - 2;
  UINTN Byte = 0;
  BOOLEAN High = TRUE;
  // The byte number is compared with RowBytes as well, so a cell past the end of the data counts
  // as a blank and Data isn't read there.
  const BOOLEAN Digit =
      HexImagePointerColumn(At.Column, &Byte, &High) && Row >= 1 && Row <= RowCount() && Byte <= RowBytes(Row);
  const UINTN Offset = Digit ? (Row - 1) * kRowBytes + Byte - 1 : 0;
  UINTN Attribute = Digit && Selected(Offset) ? EditorInverse(Normal) : Normal;
  if (Opposite) {
    Attribute = EditorInverse(Attribute);
  }
  gST->ConOut->SetAttribute(gST->ConOut, Attribute);
  EditorPutText(At.Column, At.Row, u" ", 1, Columns(), Rows());
  if (Digit) {
    const UINT8 Value = Image().Data[Offset];
    // One character with no terminating zero, which is why its length is passed along.
    const CHAR16 Text = HexDigit(High ? Value >> 4 : Value & 0xF);
    EditorPutText(At.Column, At.Row, &Text, 1, Columns(), Rows());
  }
  gST->ConOut->SetAttribute(gST->ConOut, Normal);
}

// The pointer shows as its cell in the opposite attribute; the cell it
// left gets its own look back.
VOID HexPointerDraw(VOID) {
  if (!EditorPointerDrawDue(HexEditor.Pointer != NULL, Image().PointerPos == ImageBackup.PointerPos)) {
    return;
  }
  // The old cell goes first: if both positions are the same cell, the pointer's look is the one
  // that remains.
  HexPointerCell(ImageBackup.PointerPos, FALSE);
  HexPointerCell(Image().PointerPos, TRUE);
  HexPlaceCursor();
}

// Paints what differs between the live state and the snapshot: the title for a new source, name,
// range, read-only or modified mark, the status bar for a moved cursor or a new message, then the
// rows and the pointer. It must run before the next HexImageSnapshot, which would wipe out the
// differences.
VOID HexRefresh(VOID) {
  HEX_EDITOR_IMAGE &I = Image();
  BOOLEAN Title = ScreenRedrawWanted || I.SourceKind != ImageBackup.SourceKind || I.Modified != ImageBackup.Modified ||
                  FileSource.ReadOnly != FileBackupReadOnly;
  if (I.SourceKind == kSourceFile) {
    Title = Title || !EditorSameName(FileSource.PathName, FileBackupName);
  } else if (I.SourceKind == kSourceMemory) {
    Title = Title || MemorySource.Address != MemoryBackup.Address || MemorySource.Length != MemoryBackup.Length;
  } else {
    Title = Title || !EditorSameName(DiskSource.DeviceName, DiskBackup.DeviceName) ||
            DiskSource.FirstBlock != DiskBackup.FirstBlock || DiskSource.BlockCount != DiskBackup.BlockCount;
  }
  gBS->Stall(50);
  if (Title) {
    const BOOLEAN Disk = I.SourceKind == kSourceDisk;
    const BOOLEAN Memory = I.SourceKind == kSourceMemory;
    // A memory range has no name; an empty one still lets the bar show
    // where the range lies.
    TitleBarDraw(Disk     ? DiskSource.DeviceName
                 : Memory ? u""
                          : FileSource.PathName,
                 I.SourceKind, FileSource.ReadOnly, I.Modified, Columns(), Rows(),
                 Disk     ? (UINTN)DiskSource.FirstBlock
                 : Memory ? (UINTN)MemorySource.Address
                          : 0,
                 Disk     ? DiskSource.BlockCount
                 : Memory ? MemorySource.Length
                          : 0);
    HexImageDraw();
  }
  if (ScreenRedrawWanted || !(I.ScreenPos == ImageBackup.ScreenPos) || StatusRedrawWanted) {
    StatusBarDraw(Rows(), Columns(), (UINTN)-1, (UINTN)-1, FALSE);
  }
  HexImageDraw();
  HexPointerDraw();
  // Cleared last, because the title, status and row decisions above all read it.
  ScreenRedrawWanted = FALSE;
}

EFI_STATUS Ask(const CHAR16 *Prompt, UINTN Capacity) { return PromptBarQuestion(Prompt, Capacity, Rows(), Columns()); }

CHAR16 AskChoice(const CHAR16 *Prompt, const CHAR16 *Choices, EFI_STATUS *Status) {
  return PromptBarChoice(Prompt, Choices, Status, Rows(), Columns());
}

// A hexadecimal answer, asked again while empty or invalid (and, with
// NonZero, while 0). FALSE for Esc.
BOOLEAN AskHex(const CHAR16 *Prompt, UINTN Capacity, BOOLEAN NonZero, UINT64 *Value, EFI_STATUS *Status) {
  for (;;) {
    *Status = Ask(Prompt, Capacity);
    if (EFI_ERROR(*Status)) {
      // EFI_NOT_READY is how the prompt reports Esc. It is turned into success, so a caller that
      // returns *Status ends quietly, while other errors are passed on.
      if (*Status == EFI_NOT_READY) {
        *Status = EFI_SUCCESS;
      }
      return FALSE;
    }
    if (PromptAnswer[0] != u'\0' && !EFI_ERROR(ShellParseUint64(PromptAnswer, Value, TRUE, FALSE)) &&
        (!NonZero || *Value != 0)) {
      return TRUE;
    }
  }
}

// Handles one key without modifiers: movement, deletion or a typed digit. Row, Byte, Append and
// RowsBefore are taken before any change, since the steps below still need the old values after
// the buffer or the cursor has moved.
EFI_STATUS HexEditKey(const EFI_KEY_DATA &Key) {
  HEX_EDITOR_IMAGE &I = Image();
  const UINTN Row = I.BytePos.Row;
  const UINTN Byte = I.BytePos.Column;
  const UINTN Count = RowBytes(Row);
  const BOOLEAN Append = CursorOffset() >= I.Size;
  const UINTN Page = Rows() > 2 ? Rows() - 2 : 1;
  const UINTN RowsBefore = RowCount();
  switch (Key.Key.ScanCode) {
    case SCAN_UP:
      if (Row > 1) {
        HexImageMoveTo(Row - 1, Byte, I.OnHighNibble);
      }
      return EFI_SUCCESS;
    case SCAN_DOWN:
      if (Row < RowCount()) {
        // A shorter row below sends the cursor to its append position. Next + 1 is at most 16
        // here, because Byte is at most 16 and greater than Next.
        UINTN Next = RowBytes(Row + 1);
        BOOLEAN Beyond = Byte > Next;
        HexImageMoveTo(Row + 1, Beyond ? Next + 1 : Byte, Beyond ? TRUE : I.OnHighNibble);
      }
      return EFI_SUCCESS;
    case SCAN_RIGHT:
      if (!Append) {
        HexImageMoveToOffset(CursorOffset() + 1);
      }
      return EFI_SUCCESS;
    case SCAN_LEFT:
      if (CursorOffset() > 0) {
        HexImageMoveToOffset(CursorOffset() - 1);
      }
      return EFI_SUCCESS;
    case SCAN_HOME:
      HexImageMoveTo(Row, 1, TRUE);
      return EFI_SUCCESS;
    case SCAN_END:
      // A full row has no append position, so End stops on the low digit of byte 16. In a shorter
      // row it goes to the place after the last byte.
      if (Count == kRowBytes) {
        HexImageMoveTo(Row, kRowBytes, FALSE);
      } else {
        HexImageMoveTo(Row, Count + 1, TRUE);
      }
      return EFI_SUCCESS;
    case SCAN_INSERT:
      StatusBarPost(u"Unknown Command");
      return EFI_SUCCESS;
    case SCAN_DELETE:
      if (!Append) {
        HexImageDelete(CursorOffset(), 1, NULL);
        I.Modified = TRUE;
        (RowsBefore == RowCount() && Row == RowCount() ? RowRedrawWanted : ImageRedrawWanted) = TRUE;
      }
      return EFI_SUCCESS;
    case SCAN_PAGE_UP:
      HexImageMoveTo(Row > Page ? Row - Page : 1, Byte, I.OnHighNibble);
      return EFI_SUCCESS;
    case SCAN_PAGE_DOWN: {
      // The distance to the end is compared instead of Row + Page, and a jump too far ends in the
      // last row.
      UINTN Target = RowCount() - Row >= Page ? Row + Page : RowCount();
      UINTN Bytes = RowBytes(Target);
      BOOLEAN Beyond = Byte > Bytes;
      HexImageMoveTo(Target, Beyond ? Bytes + 1 : Byte, Beyond ? TRUE : I.OnHighNibble);
      return EFI_SUCCESS;
    }
    default:
      break;
  }
  const CHAR16 Char = Key.Key.UnicodeChar;
  // 16 stands for "not a digit". The | 0x20 below folds upper case to lower, so A and a both give
  // 10.
  UINTN Digit = 16;
  if (Char >= u'0' && Char <= u'9') {
    Digit = Char - u'0';
  } else if ((Char | 0x20) >= u'a' && (Char | 0x20) <= u'f') {
    Digit = (Char | 0x20) - u'a' + 10;
  }
  if (Digit < 16) {
    // At the end of the data the first digit creates a byte and the second completes it. Typing A
    // and then 5 appends 0x0A and turns it into 0xA5.
    if (Append) {
      if (!HexImageReserve(I.Size + 1)) {
        return EFI_OUT_OF_RESOURCES;
      }
      I.Data[I.Size++] = (UINT8)Digit;
      HexImageMoveTo(Row, Byte, FALSE);
    } else {
      UINT8 &Value = I.Data[CursorOffset()];
      // Each digit is pushed in from the right and the old high digit drops out. Typing 3 and 4
      // over 0x12 gives 0x23 and then 0x34, so after one digit the byte shows an intermediate
      // value.
      Value = (UINT8)((Value * 16 + Digit) & 0xFF);
      if (I.OnHighNibble) {
        HexImageMoveTo(Row, Byte, FALSE);
      } else if (Byte < kRowBytes) {
        HexImageMoveTo(Row, Byte + 1, TRUE);
      } else {
        // Row + 1 exists, as a full row is never the last one. The cursor has left the edited row
        // by now, so painting the cursor's row alone would miss the change.
        HexImageMoveTo(Row + 1, 1, TRUE);
        ImageRedrawWanted = TRUE;
      }
    }
    I.Modified = TRUE;
    (RowsBefore == RowCount() ? RowRedrawWanted : ImageRedrawWanted) = TRUE;
    return EFI_SUCCESS;
  }
  if (Char == 0x08) {
    // Removes the byte before the cursor. HexImageDelete then moves the cursor back by one,
    // because it stood after the removed byte. At offset 0 the key does nothing.
    if (CursorOffset() > 0) {
      HexImageDelete(CursorOffset() - 1, 1, NULL);
      I.Modified = TRUE;
      ImageRedrawWanted = TRUE;
    }
    return EFI_SUCCESS;
  }
  if ((Char >= 0x20 && Char <= 0x7F) || Char == 0x00 || Char == 0x09 || Char == 0x0A || Char == 0x0D) {
    return EFI_SUCCESS;
  }
  StatusBarPost(u"Unknown Command");
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdGoToOffset(VOID) {
  EFI_STATUS Status = EFI_SUCCESS;
  // An empty answer brings the prompt back, and Esc ends the command without a message.
  do {
    Status = Ask(u"Go To Offset: ", 8);
    if (Status == EFI_NOT_READY) {
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } while (PromptAnswer[0] == u'\0');
  UINT64 Offset = 0;
  // The offset must be that of an existing byte. An Offset equal to Size, the append position, is
  // refused here.
  if (EFI_ERROR(ShellParseUint64(PromptAnswer, &Offset, TRUE, FALSE)) || Offset >= Image().Size) {
    StatusBarPost(u"Invalid Offset");
    return EFI_SUCCESS;
  }
  HexImageMoveToOffset((UINTN)Offset);
  ImageRedrawWanted = TRUE;
  return EFI_SUCCESS;
}

// Asks before raw blocks are written.
EFI_STATUS HexSaveDangerous(BOOLEAN *Stored) {
  *Stored = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
  if (AskChoice(u"Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ? ", u"ync", &Status) != u'y') {
    return Status;
  }
  Status = HexImageStore(NULL);
  if (EFI_ERROR(Status)) {
    // For a changed length HexImageStore has posted its own, more exact message, which this one
    // would replace.
    if (Status != EFI_BAD_BUFFER_SIZE) {
      StatusBarPost(u"BufferSave: Problems Writing");
    }
    return Status;
  }
  *Stored = TRUE;
  return EFI_SUCCESS;
}

// A disk or memory buffer goes straight to the warning question. A file is saved under the name
// typed at the prompt, or under its present name for an empty answer. A different name that
// already exists needs a confirmation.
EFI_STATUS HexCmdSave(VOID) {
  if (Image().SourceKind != kSourceFile) {
    if (!Image().Modified) {
      return EFI_SUCCESS;
    }
    BOOLEAN Stored = FALSE;
    return HexSaveDangerous(&Stored);
  }
  const CHAR16 *Path = FileSource.PathName;
  PoolPtr<CHAR16> Prompt(EditorSavePrompt(Path));
  if (Prompt.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Ask(Prompt.Get(), 100);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A copy of the answer, so the name holds across the overwrite question that may follow.
  PoolPtr<CHAR16> Name(EditorDuplicate(PromptAnswer[0] == u'\0' ? Path : PromptAnswer));
  if (Name.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!FileNameAcceptable(Name.Get())) {
    StatusBarPost(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  const CHAR16 *Given = Name.Get();
  if (StrOrderNoCase(&Given, &FileSource.PathName) != 0) {
    ShellFileOwner Existing;
    // An open that succeeds means the file exists. It is closed again before the question is
    // asked, so the editor doesn't hold it open when HexImageStore replaces it.
    if (!EFI_ERROR(ShellOpenPath(Name.Get(), Existing.Out(), EFI_FILE_MODE_READ))) {
      PoolPtr<EFI_FILE_INFO> Info(ShellHandleInfo(Existing.Get()));
      if (Info.Get() == NULL || (Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
        StatusBarPost(u"Access Denied");
        return EFI_SUCCESS;
      }
      Existing.Reset();
      if (AskChoice(u"File exists. Overwrite (Yes/No/Cancel) ? ", u"ync", &Status) != u'y') {
        return Status;
      }
    }
  } else if (FileSource.ReadOnly) {
    StatusBarPost(u"Access Denied");
    return EFI_SUCCESS;
  }
  // HexImageStore skips an unmodified buffer under its own name. Setting the mark makes an
  // explicit save write in any case.
  Image().Modified = TRUE;
  return EFI_ERROR(HexImageStore(Name.Get())) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

EFI_STATUS HexCmdSelectStart(VOID) {
  const UINTN Start = CursorOffset() + 1;
  // The cursor has to be on a byte, and a start after an existing end is refused. The two ends can
  // be set in either order, and HexCmdSelectEnd makes the matching check.
  if (CursorOffset() >= Image().Size || (HexEditor.SelEnd != 0 && HexEditor.SelEnd < Start)) {
    StatusBarPost(u"Invalid Block Start");
    return EFI_LOAD_ERROR;
  }
  HexEditor.SelStart = Start;
  ImageRedrawWanted = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdSelectEnd(VOID) {
  const UINTN End = CursorOffset() + 1;
  if (CursorOffset() >= Image().Size) {
    StatusBarPost(u"Invalid Block End");
    return EFI_LOAD_ERROR;
  }
  if (HexEditor.SelStart != 0 && HexEditor.SelStart > End) {
    StatusBarPost(u"Invalid Block End");
    return EFI_SUCCESS;
  }
  HexEditor.SelEnd = End;
  ImageRedrawWanted = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdCut(VOID) {
  if (HexEditor.SelStart == 0 || HexEditor.SelEnd == 0) {
    StatusBarPost(u"No Block is Selected");
    return EFI_SUCCESS;
  }
  // Both ends belong to the block: SelStart 5 and SelEnd 8 make 4 bytes.
  const UINTN Count = HexEditor.SelEnd - HexEditor.SelStart + 1;
  // The new clipboard is allocated before the old one is freed, so running out of memory changes
  // neither the clipboard nor the buffer.
  UINT8 *Clip = (UINT8 *)PoolAllocZero(Count);
  if (Clip == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (ClipBoard != NULL) {
    PoolFree(ClipBoard);
  }
  ClipBoard = Clip;
  ClipBoardSize = Count;
  // One call fills the clipboard and closes the gap. SelStart counts from 1 and the offset from 0.
  HexImageDelete(HexEditor.SelStart - 1, Count, ClipBoard);
  HexEditor.SelStart = 0;
  HexEditor.SelEnd = 0;
  Image().Modified = TRUE;
  ImageRedrawWanted = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdPaste(VOID) {
  HEX_EDITOR_IMAGE &I = Image();
  if (ClipBoard == NULL || ClipBoardSize == 0) {
    StatusBarPost(u"Nothing to Paste");
    return EFI_SUCCESS;
  }
  // The first test keeps the sum from wrapping. Space is reserved before any byte moves, so a
  // failure leaves the buffer as it was.
  if (ClipBoardSize > MAX_UINTN / 2 - I.Size || !HexImageReserve(I.Size + ClipBoardSize)) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN At = CursorOffset();
  // The tail moves up first, or the pasted bytes would overwrite it. With Size 10, the cursor at 4
  // and 3 bytes to paste, bytes 4 to 9 go to 7 to 12 and the cursor ends at 7.
  MemCopy(I.Data + At + ClipBoardSize, I.Data + At, I.Size - At);
  MemCopy(I.Data + At, ClipBoard, ClipBoardSize);
  I.Size += ClipBoardSize;
  HexImageMoveToOffset(At + ClipBoardSize);
  I.Modified = TRUE;
  ImageRedrawWanted = TRUE;
  return EFI_SUCCESS;
}

// The question before a modified buffer is left, for another source or at
// the exit; FALSE when the command ends there. Raw blocks or memory are
// never written without the question Save asks.
BOOLEAN HexLeaveModified(EFI_STATUS *Status) {
  *Status = EFI_SUCCESS;
  if (!Image().Modified) {
    return TRUE;
  }
  CHAR16 Answer = AskChoice(u"Buffer modified. Save (Yes/No/Cancel) ? ", u"ync", Status);
  if (Answer == u'n') {
    return TRUE;
  }
  // Cancel, or a question that failed. *Status then holds what AskChoice reported, and the caller
  // returns it.
  if (Answer != u'y') {
    return FALSE;
  }
  if (Image().SourceKind != kSourceFile) {
    // Declining the second question also gives FALSE, so the editor stays with the buffer instead
    // of dropping the changes.
    BOOLEAN Stored = FALSE;
    *Status = HexSaveDangerous(&Stored);
    return Stored;
  }
  *Status = HexImageStore(FileSource.PathName);
  return !EFI_ERROR(*Status);
}

EFI_STATUS HexCmdExit(VOID) {
  EFI_STATUS Status = EFI_SUCCESS;
  // HexRun looks at this flag after the command and leaves its loop once it is set.
  ExitWanted = HexLeaveModified(&Status);
  return Status;
}

EFI_STATUS HexCmdOpenFile(VOID) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (!HexLeaveModified(&Status)) {
    return Status;
  }
  const UINT32 Kind = Image().SourceKind;
  PoolPtr<CHAR16> Name;
  Status = PromptBarAskText(u"File Name to Open: ", 100, Rows(), Columns(), Name.Out());
  if (Status == EFI_NOT_READY) {
    // If the user declined to save and then presses Esc here, the old source is read again, so the
    // buffer shows the source's contents and not the declined changes.
    return HexReload(Kind);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!FileNameAcceptable(Name.Get())) {
    // The reload comes before the message, because a failing reload posts a text of its own.
    HexReload(Kind);
    StatusBarPost(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(HexFileLoad(Name.Get(), FALSE))) {
    HexReload(Kind);
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdOpenDisk(VOID) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (!HexLeaveModified(&Status)) {
    return Status;
  }
  const UINT32 Kind = Image().SourceKind;
  PoolPtr<CHAR16> Device;
  Status = PromptBarAskText(u"Block Device to Open: ", 100, Rows(), Columns(), Device.Out());
  if (EFI_ERROR(Status)) {
    // Esc at the device prompt keeps the present buffer, edits included, with no reload.
    return Status == EFI_NOT_READY ? EFI_SUCCESS : Status;
  }
  UINT64 First = 0;
  UINT64 Count = 0;
  if (!AskHex(u"First Block No.: ", 16, FALSE, &First, &Status) ||
      !AskHex(u"Number of Blocks: ", 8, TRUE, &Count, &Status)) {
    return Status;
  }
  // The count is tested before the cast, which would cut it short where UINTN is 32 bits wide. A
  // failed load returns to the previous source by way of Kind.
  if (Count > MAX_UINTN || EFI_ERROR(HexDiskLoad(Device.Get(), First, (UINTN)Count, FALSE))) {
    HexReload(Kind);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdOpenMemory(VOID) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (!HexLeaveModified(&Status)) {
    return Status;
  }
  const UINT32 Kind = Image().SourceKind;
  UINT64 Address = 0;
  UINT64 Length = 0;
  if (!AskHex(u"Starting Offset: ", 8, FALSE, &Address, &Status) ||
      !AskHex(u"Buffer Size: ", 8, TRUE, &Length, &Status)) {
    return Status;
  }
  // Checked before the load because HexMemoryLoad takes the range as given.
  if (!HexMemoryRangeValid(Address, Length)) {
    StatusBarPost(u"Invalid parameter");
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(HexMemoryLoad(Address, (UINTN)Length, FALSE))) {
    StatusBarPost(u"Read Device Error!");
    HexReload(Kind);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

const EFI_STRING_ID kHexHelpRows[] = {
    STR_HEXEDIT_HELP_TITLE, STR_HEXEDIT_HELP_BLANK,  STR_HEXEDIT_HELP_HEAD,  STR_HEXEDIT_HELP_RULE,
    STR_HEXEDIT_HELP_GO,    STR_HEXEDIT_HELP_SAVE,   STR_HEXEDIT_HELP_EXIT,  STR_HEXEDIT_HELP_START,
    STR_HEXEDIT_HELP_END,   STR_HEXEDIT_HELP_CUT,    STR_HEXEDIT_HELP_PASTE, STR_HEXEDIT_HELP_OPEN,
    STR_HEXEDIT_HELP_DISK,  STR_HEXEDIT_HELP_MEMORY, STR_HEXEDIT_HELP_BLANK, STR_HEXEDIT_HELP_EXIT_HINT,
    STR_HEXEDIT_HELP_BLANK, STR_HEXEDIT_HELP_BLANK,  STR_HEXEDIT_HELP_BLANK, STR_HEXEDIT_HELP_BLANK,
    STR_HEXEDIT_HELP_BLANK, STR_HEXEDIT_HELP_BLANK,  STR_HEXEDIT_HELP_RULE,
};

EFI_STATUS HexCmdHelp(VOID) {
  EditorShowHelp(gShellDebug1HiiHandle, kHexHelpRows, sizeof(kHexHelpRows) / sizeof(kHexHelpRows[0]), TRUE,
                 HexEditor.TextInputEx, Columns(), Rows());
  ImageRedrawWanted = TRUE;
  return EFI_SUCCESS;
}

// The entries share the help screen's string ids, so one text serves both places. The entry with a
// NULL function ends the list.
constexpr EDITOR_KEY_COMMAND kHexMenu[] = {
    {STR_HEXEDIT_HELP_GO, 0, HexCmdGoToOffset},
    {STR_HEXEDIT_HELP_SAVE, 0, HexCmdSave},
    {STR_HEXEDIT_HELP_EXIT, 0, HexCmdExit},
    {STR_HEXEDIT_HELP_START, 0, HexCmdSelectStart},
    {STR_HEXEDIT_HELP_END, 0, HexCmdSelectEnd},
    {STR_HEXEDIT_HELP_CUT, 0, HexCmdCut},
    {STR_HEXEDIT_HELP_PASTE, 0, HexCmdPaste},
    {STR_HEXEDIT_HELP_OPEN, 0, HexCmdOpenFile},
    {STR_HEXEDIT_HELP_DISK, 0, HexCmdOpenDisk},
    {STR_HEXEDIT_HELP_MEMORY, 0, HexCmdOpenMemory},
    {0, 0, NULL},
};

// The position in the table is the letter: slot 0 is unused, 1 is A and 26 is Z, so Save stands in
// slot 19 for S. The NULL entries hold the places of letters without a command and can't be left
// out.
constexpr EDITOR_MENU_COMMAND kHexCtrlKeys[kCtrlKeySlots] = {
    NULL,
    NULL,
    NULL,
    NULL,
    HexCmdSelectEnd,
    HexCmdHelp,  // -, A..E
    NULL,
    HexCmdGoToOffset,
    NULL,
    HexCmdOpenDisk,
    NULL,
    NULL,  // F..K
    NULL,
    HexCmdOpenMemory,
    NULL,
    HexCmdOpenFile,
    NULL,
    HexCmdExit,  // L..Q
    NULL,
    HexCmdSave,
    HexCmdSelectStart,
    NULL,
    HexCmdPaste,
    NULL,  // R..W
    HexCmdCut,
    NULL,
    NULL,  // X..Z
};

// The order of the tests matters. Ctrl commands come first, then other keys with a modifier are
// refused, so that such a combination isn't taken for the plain key and doesn't edit the buffer.
EFI_STATUS HexDispatch(const EFI_KEY_DATA &Key) {
  if (CtrlKeyRun(Key) == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  if (EditorKeyHasModifier(Key)) {
    StatusBarPost(u"Unknown Command");
    return EFI_SUCCESS;
  }
  const UINT16 Scan = Key.Key.ScanCode;
  // Scan code 0, which ordinary characters carry, is below the limit too, so typed digits and
  // Backspace also go to HexEditKey.
  if (Scan <= SCAN_PAGE_DOWN) {
    return HexEditKey(Key);
  }
  if (Scan >= kScanF1 && Scan <= kScanF12) {
    return MainMenuRunFunctionKey(Key);
  }
  StatusBarPost(u"Unknown Command");
  return EFI_SUCCESS;
}

const SHELL_OPTION_SPEC kHexOptions[] = {
    {u"-f", OptionFlag}, {u"-d", OptionFlag}, {u"-m", OptionFlag}, {NULL, OptionKindEnd}};

// What the command line asks for. First and Count are blocks for a disk and an address with a byte
// length for memory. Name points into the argument package or at Fresh, so the package must
// outlive this struct's use.
struct HexSource {
  UINT32 Kind;
  const CHAR16 *Name;
  UINT64 First;
  UINTN Count;
  PoolPtr<CHAR16> Fresh;
};

// Always returns SHELL_INVALID_PARAMETER, so a caller can print and return in one statement.
SHELL_STATUS HexPrintProblem(EFI_STRING_ID Id, const CHAR16 *Value = NULL) {
  ShellPrintHiiAt(-1, -1, NULL, Id, gShellDebug1HiiHandle, u"hexedit", Value);
  return SHELL_INVALID_PARAMETER;
}

SHELL_STATUS HexParse(const SHELL_ARG_PACKAGE *Package, HexSource &Source) {
  // Position 0 isn't an argument value, so it is taken off the count.
  const UINTN Values = ShellArgsPositionalCount(Package) - 1;
  const BOOLEAN HasCurDir = gEfiShellProtocol != NULL && gEfiShellProtocol->GetCurDir(NULL) != NULL;
  if (ShellArgsHasFlag(Package, u"-d")) {
    if (Values != 3) {
      return HexPrintProblem(Values < 3 ? STR_HEXEDIT_TOO_FEW : STR_EDIT_TOO_MANY);
    }
    UINT64 First = 0;
    UINT64 Count = 0;
    // Whether the blocks exist is left to HexDiskLoad, which has the medium at hand. Here the
    // numbers must parse, and the count must fit UINTN.
    if (EFI_ERROR(ShellParseUint64(ShellArgsPositional(Package, 2), &First, FALSE, FALSE)) ||
        EFI_ERROR(ShellParseUint64(ShellArgsPositional(Package, 3), &Count, FALSE, FALSE)) || Count > MAX_UINTN) {
      return HexPrintProblem(STR_GEN_NO_VALUE, u"-d");
    }
    Source = {kSourceDisk, ShellArgsPositional(Package, 1), First, (UINTN)Count, PoolPtr<CHAR16>()};
    return SHELL_SUCCESS;
  }
  if (ShellArgsHasFlag(Package, u"-m")) {
    if (Values != 2) {
      return HexPrintProblem(Values < 2 ? STR_HEXEDIT_TOO_FEW : STR_EDIT_TOO_MANY);
    }
    // The numbers are checked as Open Memory checks them, not taken as
    // they come.
    UINT64 Address = 0;
    UINT64 Length = 0;
    if (EFI_ERROR(ShellParseUint64(ShellArgsPositional(Package, 1), &Address, FALSE, FALSE)) ||
        EFI_ERROR(ShellParseUint64(ShellArgsPositional(Package, 2), &Length, FALSE, FALSE))) {
      return HexPrintProblem(STR_GEN_NO_VALUE, u"-m");
    }
    if (!HexMemoryRangeValid(Address, Length)) {
      return HexPrintProblem(STR_GEN_PARAM_INV, ShellArgsPositional(Package, 2));
    }
    Source = {kSourceMemory, NULL, Address, (UINTN)Length, PoolPtr<CHAR16>()};
    return SHELL_SUCCESS;
  }
  if (Values > 1) {
    return HexPrintProblem(STR_EDIT_TOO_MANY);
  }
  // Without any argument a new file name is made up below, but -f demands a name of its own.
  if (Values == 0 && ShellArgsHasFlag(Package, u"-f")) {
    return HexPrintProblem(STR_HEXEDIT_TOO_FEW);
  }
  // Files need a current directory. The disk and memory forms have returned by now and work
  // without one.
  if (!HasCurDir) {
    ShellPrintHiiAt(-1, -1, NULL, STR_HEXEDIT_NO_CWD, gShellDebug1HiiHandle, u"hexedit");
    return Values == 0 ? SHELL_NOT_FOUND : SHELL_INVALID_PARAMETER;
  }
  Source.Kind = kSourceFile;
  if (Values == 1) {
    Source.Name = ShellArgsPositional(Package, 1);
    if (!FileNameAcceptable(Source.Name)) {
      return HexPrintProblem(STR_GEN_PARAM_INV, Source.Name);
    }
  } else {
    // Fresh owns the generated name and Name borrows it, so both live as long as Source does.
    Source.Fresh.Reset(NextFreeFileName(u"bin"));
    Source.Name = Source.Fresh.Get();
    if (Source.Name == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  return SHELL_SUCCESS;
}

// The byte (1..16) under a screen column and whether the column shows its
// high digit; FALSE when a blank is under it.
BOOLEAN HexImagePointerColumn(UINTN Column, UINTN *Byte, BOOLEAN *High) {
  if (Column < 10 || Column == 34) {
    return FALSE;
  }
  // Each byte takes three columns: high digit, low digit, blank. Column 35 gives C = 24, which is
  // byte 9 and its high digit; column 12 gives C = 2, a blank. Past the middle gap one more column
  // is taken off. Byte and High are set even when the result is FALSE.
  const UINTN C = Column < 34 ? Column - 10 : Column - 11;
  *Byte = C / 3 + 1;
  *High = C % 3 == 0;
  return C % 3 != 2 && *Byte <= kRowBytes;
}

// The selection for a cursor at Offset while dragging: the bytes from
// SelStart to the cursor, none when the cursor lies before SelStart or
// past the last byte.
UINTN HexDragEnd(UINTN Offset) {
  return HexEditor.SelStart != 0 && Offset + 1 >= HexEditor.SelStart && Offset < Image().Size ? Offset + 1 : 0;
}

// One pointer report: the pointer moves by whole cells within the byte
// columns, the left button puts the cursor on the digit under it, and a
// drag selects from the byte it went down on to the cursor.
VOID HexPointerStep(VOID) {
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer = HexEditor.Pointer;
  EFI_SIMPLE_POINTER_STATE State = {};
  if (Pointer == NULL || Pointer->Mode == NULL || EFI_ERROR(Pointer->GetState(Pointer, &State))) {
    return;
  }
  HEX_EDITOR_IMAGE &I = Image();
  // Kept so that the end of the function can tell whether the selection changed and the rows need
  // painting.
  const UINTN SelStart = HexEditor.SelStart;
  const UINTN SelEnd = HexEditor.SelEnd;
  const HEX_POSITION Before = I.PointerPos;
  // The accumulators keep the part of a movement that is less than a cell, so slow movements add
  // up over several reports.
  INT64 Dx = EditPointerCells(HexEditor.PointerAccumX, State.RelativeMovementX, Columns(), Pointer->Mode->ResolutionX);
  INT64 Dy = EditPointerCells(HexEditor.PointerAccumY, State.RelativeMovementY, Rows(), Pointer->Mode->ResolutionY);
  I.PointerPos.Column = EditorClamp((INT64)I.PointerPos.Column + Dx, 10, 57);
  I.PointerPos.Row = EditorClamp((INT64)I.PointerPos.Row + Dy, 2, EditorPointerLastRow(Rows()));
  const BOOLEAN Moved = !(I.PointerPos == Before);
  if (State.LeftButton) {
    const BOOLEAN Fresh = !Drag.Down;
    // BytePos.Row - ScreenPos.Row is the distance between buffer rows and screen rows, so this is
    // the buffer row under the pointer. It is signed because the clamp below must see values under
    // 1 as they are.
    INT64 BufferRow = (INT64)I.PointerPos.Row + (INT64)I.BytePos.Row - (INT64)I.ScreenPos.Row;
    UINTN Target = EditorClamp(BufferRow, 1, RowCount());
    UINTN Byte = 1;
    BOOLEAN High = TRUE;
    // A blank picks the byte after it; the pointer never passes byte 16.
    for (UINTN Next = I.PointerPos.Column; !HexImagePointerColumn(Next, &Byte, &High) && Next < 57; Next++) {
    }
    const UINTN Count = RowBytes(Target);
    if (Byte > Count) {
      // Past the end of a row, a press goes to the append position, while a drag stops on the last
      // byte. On an empty last row the drag steps back to byte 16 of the row above, and in an
      // empty buffer it stays at the first place.
      if (Fresh) {
        Byte = Count + 1;
        High = TRUE;
      } else if (Count != 0) {
        Byte = Count;
        High = FALSE;
      } else if (Target > 1) {
        Target--;
        Byte = kRowBytes;
        High = FALSE;
      } else {
        Byte = 1;
        High = TRUE;
      }
    }
    HexImageMoveTo(Target, Byte, High);
    // The pointer snaps to the digit the cursor went to, for example from a blank or from below
    // the last row.
    I.PointerPos = I.ScreenPos;
    if (Fresh) {
      Drag.Down = TRUE;
      Drag.Moved = FALSE;
      Drag.PressOffset = CursorOffset();
    } else if (Moved && !Drag.Moved) {
      Drag.Moved = TRUE;
      // The selection starts with the first movement, at the byte pressed, so a plain click leaves
      // an existing one alone. A press at the append position has no byte to start from and gives
      // 0.
      HexEditor.SelStart = Drag.PressOffset < I.Size ? Drag.PressOffset + 1 : 0;
      HexEditor.SelEnd = 0;
    } else if (Moved) {
      HexEditor.SelEnd = HexDragEnd(CursorOffset());
    }
  } else if (Drag.Down) {
    if (Drag.Moved) {
      HexEditor.SelEnd = HexDragEnd(CursorOffset());
      // A drag that ended without a valid end drops the start as well, so no half-set selection is
      // left behind.
      if (HexEditor.SelEnd == 0 || I.Size == 0) {
        HexEditor.SelStart = 0;
        HexEditor.SelEnd = 0;
      }
    }
    Drag.Down = FALSE;
    Drag.Moved = FALSE;
  }
  if (HexEditor.SelStart != SelStart || HexEditor.SelEnd != SelEnd) {
    ImageRedrawWanted = TRUE;
  }
}

// One pointer report: moved or clicked, then the screen brought up to date.
VOID HexPointerReport(VOID) { EditorPointerReport(HexImageSnapshot, HexPointerStep, HexRefresh); }

// The next key, taking pointer reports on the way.
EFI_STATUS HexNextKey(EFI_KEY_DATA *Key) {
  // HexPointerReport runs inside this wait. Pointer movement is therefore drawn without passing
  // through the loop in HexRun.
  return EditorReadKeyOrPointer(HexEditor.TextInputEx, HexEditor.Pointer, HexPointerReport, Key);
}

EFI_STATUS HexSetup(VOID) {
  // The globals outlive one run of the command, so each run starts by clearing what the previous
  // one left.
  MemZero(&HexEditor, sizeof(HexEditor));
  MemZero(&ImageBackup, sizeof(ImageBackup));
  Image().OnHighNibble = TRUE;
  Image().ScreenPos = {2, 10};
  Image().PointerPos = {2, 10};
  MemZero(&Drag, sizeof(Drag));
  EFI_STATUS Status = EditorOpenConsole(76, &SavedMode, &SavedAttribute, &HexEditor.ScreenColumns,
                                        &HexEditor.ScreenRows, &HexEditor.TextInputEx);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // NULL is a valid result. The pointer functions check for it, and the editor then works by
  // keyboard alone.
  HexEditor.Pointer = EditFindPointer();
  Status = EditorBarsSetup(u"UEFI HEXEDIT", kHexMenu, kHexCtrlKeys, HexEditor.TextInputEx, gShellDebug1HiiHandle,
                           {STR_HEXEDIT_INIT_TITLE, STR_HEXEDIT_INIT_MENU, STR_HEXEDIT_INIT_STATUS});
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gST->ConOut->ClearScreen(gST->ConOut);
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  ScreenRedrawWanted = TRUE;
  ExitWanted = FALSE;
  LengthWarned = FALSE;
  // Gives the first HexRefresh a snapshot to compare with. ScreenRedrawWanted, set above, makes
  // that refresh paint everything.
  HexImageSnapshot();
  return EFI_SUCCESS;
}

// Also called after a setup that failed halfway, so each step has to cope with things that were
// never allocated. Pointers are reset after freeing, which lets the next run start from empty
// slots.
VOID HexRelease(VOID) {
  EditorBarsRelease();
  // Frees the buffer. ImageBackup.Data may hold the same address and is not freed.
  HexImageTake(NULL, 0);
  CHAR16 **Names[] = {&FileSource.PathName, &DiskSource.DeviceName, &DiskBackup.DeviceName, &FileBackupName};
  for (CHAR16 **Name : Names) {
    if (*Name != NULL) {
      PoolFree(*Name);
      *Name = NULL;
    }
  }
  if (ClipBoard != NULL) {
    PoolFree(ClipBoard);
  }
  ClipBoard = NULL;
  ClipBoardSize = 0;
  MemZero(&FileSource, sizeof(FileSource));
  MemZero(&DiskSource, sizeof(DiskSource));
  MemZero(&MemorySource, sizeof(MemorySource));
  // Comes last, so whatever the handler prints afterwards appears on the restored console.
  EditorRestoreConsole(SavedMode, SavedAttribute);
}

// Loads the source and then runs the main loop: snapshot, key, command, refresh. The snapshot has
// to come before the key and the refresh after the command, since the drawing depends on the
// difference between the two states. A failed first load ends the editor, while later load
// failures are just reported.
EFI_STATUS HexRun(const HexSource &Source) {
  EFI_STATUS Status = Source.Kind == kSourceDisk     ? HexDiskLoad(Source.Name, Source.First, Source.Count, FALSE)
                      : Source.Kind == kSourceMemory ? HexMemoryLoad(Source.First, Source.Count, FALSE)
                                                     : HexFileLoad(Source.Name, FALSE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  HexRefresh();
  for (;;) {
    HexImageSnapshot();
    EFI_KEY_DATA Key;
    if (EFI_ERROR(HexNextKey(&Key))) {
      StatusBarPost(u"Console input closed");
      return EFI_ABORTED;
    }
    StatusRedrawWanted = TRUE;
    const UINT32 Kind = Image().SourceKind;
    Status = HexDispatch(Key);
    StatusBarPostCommandError(Status);
    // The length is checked if the command kept the kind of source. A change of kind means a new
    // buffer was loaded with its proper size.
    if (Image().SourceKind != kSourceFile && Image().SourceKind == Kind) {
      if (HexSourceSizeChanged() && !LengthWarned) {
        StatusBarPost(u"Disk/Mem Buffer Length should not be changed");
        LengthWarned = TRUE;
      } else if (!HexSourceSizeChanged()) {
        // Once the buffer is back at its original length, a later change is reported again.
        LengthWarned = FALSE;
      }
    }
    HexRefresh();
    // Tested after the refresh. Running out of memory ends the editor, while other command errors
    // stay in the status bar and the loop goes on.
    if (Status == EFI_OUT_OF_RESOURCES || ExitWanted) {
      return Status;
    }
  }
}

}  // namespace

SHELL_STATUS EFIAPI HexeditCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  SHELL_STATUS Result = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Debug1Parse(u"hexedit", kHexOptions, FALSE, &Result);
  if (Package == NULL) {
    return Result;
  }
  HexSource Source{kSourceFile, NULL, 0, 0, PoolPtr<CHAR16>()};
  Result = HexParse(Package, Source);
  if (Result != SHELL_SUCCESS) {
    ShellArgsFree(Package);
    return Result;
  }
  EFI_STATUS Status = HexSetup();
  if (EFI_ERROR(Status)) {
    // EditorOpenConsole may already have changed the console, so the release runs before the
    // message is printed.
    HexRelease();
    ShellPrintHiiAt(-1, -1, NULL, STR_HEXEDIT_INIT_FAILED, gShellDebug1HiiHandle);
    ShellArgsFree(Package);
    return SHELL_UNSUPPORTED;
  }
  Status = HexRun(Source);
  // Source.Name can point into the package, so it is freed after HexRun and not earlier.
  ShellArgsFree(Package);
  PoolPtr<CHAR16> Message;
  if (Status != EFI_OUT_OF_RESOURCES && StatusText != NULL && StatusText[0] != u'\0') {
    // The last status message is the reason to print on failure. It is copied now because
    // HexRelease takes the bars down, and printed later because the console must be restored
    // first.
    Message.Reset(StrJoinFormat(NULL, u"%s\r\n", StatusText));
  }
  HexRelease();
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"hexedit");
  } else if (Message.Get() != NULL) {
    ShellPrintAt(-1, -1, u"%s", Message.Get());
  } else {
    ShellPrintHiiAt(-1, -1, NULL, STR_HEXEDIT_UNKNOWN_ERROR, gShellDebug1HiiHandle);
  }
  return SHELL_UNSUPPORTED;
}
