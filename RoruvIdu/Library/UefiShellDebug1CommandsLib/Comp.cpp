// comp [-b] [-n count|all] [-s bytes] file1 file2
#include "Debug1Internal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

namespace {

// Compares two files byte by byte and prints the stretches where they part as pairs of blocks, in
// hex and as text. After checking its arguments and opening both files, the handler takes one byte
// from each per turn through buffered readers, and a small state machine skips the pair, starts a
// block or extends one. Both blocks are shifted by the same count after a report, so their slots
// stay lined up and a later difference already buffered is kept.
const SHELL_OPTION_SPEC kCompOptions[] = {{u"-n", OptionValue}, {u"-s", OptionValue}, {NULL, OptionKindEnd}};

constexpr UINTN kDefaultDifferences = 10;
constexpr UINTN kDefaultBlockSize = 4;
constexpr UINTN kReadAhead = 4096;

// The comparison reads a byte at a time; this keeps that from being a file
// call per byte without changing what is read.
struct COMP_READER {
  // Borrowed from a COMP_FILE, which must outlive the reader.
  SHELL_FILE_HANDLE File;
  UINT8 Buffer[kReadAhead];
  UINTN Fill;
  UINTN Next;
  BOOLEAN AtEnd;
};

// One byte, or *Got FALSE at the end of the file. A failed read is the
// caller's to report.
EFI_STATUS CompReadByte(COMP_READER &Reader, UINT8 *Byte, BOOLEAN *Got) {
  *Got = FALSE;
  *Byte = 0;
  // A zeroed reader has Next equal to Fill, so the first call reads the file. Once a read gives 0
  // bytes, AtEnd stops further reads.
  if (Reader.Next == Reader.Fill && !Reader.AtEnd) {
    UINTN Size = sizeof(Reader.Buffer);
    EFI_STATUS Status = ShellHandleRead(Reader.File, &Size, Reader.Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Reader.Fill = Size;
    Reader.Next = 0;
    Reader.AtEnd = Size == 0;
  }
  if (Reader.Next < Reader.Fill) {
    *Byte = Reader.Buffer[Reader.Next++];
    *Got = TRUE;
  }
  return EFI_SUCCESS;
}

// Outside: the bytes agree and nothing is buffered. Inside: a block is being filled.
// StillDifferent: a reported block differed throughout, so the rest of that run is skipped until a
// pair agrees.
enum class CompState { Outside, Inside, StillDifferent };

VOID CompPrintBlock(const CHAR16 *Name, const CHAR16 *Tag, const UINT8 *Bytes, UINTN Fill, UINT64 Position,
                    UINTN BlockSize) {
  ShellPrintHiiAt(-1, -1, NULL, STR_COMP_BLOCK_HEAD, gShellDebug1HiiHandle, Tag, Name, (UINTN)Position);
  for (UINTN Index = 0; Index < Fill; Index++) {
    ShellPrintAt(-1, -1, u" %02x", (UINTN)Bytes[Index]);
  }
  // Both blocks fill in step, so one is short only when its file has ended.
  if (Fill < BlockSize) {
    ShellPrintHiiAt(-1, -1, NULL, STR_COMP_END_OF_FILE, gShellDebug1HiiHandle);
  }
  ShellPrintAt(-1, -1, u"    *");
  for (UINTN Index = 0; Index < Fill; Index++) {
    const UINT8 Byte = Bytes[Index];
    ShellPrintAt(-1, -1, u"%c", (UINTN)(Byte >= 0x20 && Byte <= 0x7E ? Byte : u'.'));
  }
  ShellPrintAt(-1, -1, u"*\r\n");
}

struct COMP_FILE {
  const CHAR16 *Word;
  PoolPtr<CHAR16> Path;
  ShellFileOwner File;
  UINT64 Size;
};

BOOLEAN CompOpen(COMP_FILE &File) {
  File.Path.Reset(ShellLocateFile(File.Word));
  if (File.Path.Get() == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_NF, gShellDebug1HiiHandle, u"comp", File.Word);
    return FALSE;
  }
  if (EFI_ERROR(ShellOpenPath(File.Path.Get(), File.File.Out(), EFI_FILE_MODE_READ)) || File.File.Get() == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"comp", File.Word);
    return FALSE;
  }
  // The size only caps the block size, so the comparison can go on without it.
  if (EFI_ERROR(ShellHandleSize(File.File.Get(), &File.Size))) {
    File.Size = 0;
  }
  return TRUE;
}

// A count option: a number above 0, or with AllowAll the word "all" for
// no limit (0).
BOOLEAN CompCount(SHELL_ARG_PACKAGE *Package, const CHAR16 *Flag, UINTN Default, BOOLEAN AllowAll, UINTN *Value) {
  *Value = Default;
  if (!ShellArgsHasFlag(Package, Flag)) {
    return TRUE;
  }
  const CHAR16 *Text = ShellArgsFlagValue(Package, Flag);
  if (Text == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellDebug1HiiHandle, u"comp", Flag);
    return FALSE;
  }
  if (AllowAll && ShellCommandStriColl(Text, u"all") == 0) {
    *Value = 0;
    return TRUE;
  }
  // Text that is not a number becomes 0 and is refused below, since 0 would mean no limit for -n
  // and an empty block for -s.
  const UINTN Number = ShellIsNumber(Text, FALSE) ? ShellStrToValue(Text) : 0;
  if (Number == 0 || Number == MAX_UINTN) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PROBLEM_VAL, gShellDebug1HiiHandle, u"comp", Text, Flag);
    return FALSE;
  }
  *Value = Number;
  return TRUE;
}

// Moves both blocks down by Count bytes, zeroing what is freed.
VOID CompShift(UINT8 *Block, UINTN &Fill, UINTN BlockSize, UINTN Count) {
  // The clamp keeps BlockSize - Moved from wrapping. The two ranges overlap when Moved is less
  // than half of BlockSize, so the copy has to allow for that.
  const UINTN Moved = Count < BlockSize ? Count : BlockSize;
  MemCopy(Block, Block + Moved, BlockSize - Moved);
  MemZero(Block + BlockSize - Moved, Moved);
  // Count can exceed the shorter block's fill: 2 bytes moved by 3 leave 0, not a wrapped value.
  Fill = Fill > Moved ? Fill - Moved : 0;
}

}  // namespace

SHELL_STATUS EFIAPI CompCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  Debug1Args Package(Debug1Parse(u"comp", kCompOptions, FALSE, &Status));
  if (Package.Get() == NULL) {
    return Status;
  }
  const UINTN Count = ShellArgsPositionalCount(Package.Get());
  if (Count < 3) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"comp");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 3) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"comp");
    return SHELL_INVALID_PARAMETER;
  }
  COMP_FILE Files[2];
  Files[0].Word = ShellArgsPositional(Package.Get(), 1);
  Files[1].Word = ShellArgsPositional(Package.Get(), 2);
  // Both files are tried before either result is tested, so two missing files give two messages.
  const BOOLEAN FirstOpen = CompOpen(Files[0]);
  const BOOLEAN SecondOpen = CompOpen(Files[1]);
  if (!FirstOpen || !SecondOpen) {
    return SHELL_NOT_FOUND;
  }
  UINTN Limit = 0;
  UINTN BlockSize = 0;
  if (!CompCount(Package.Get(), u"-n", kDefaultDifferences, TRUE, &Limit) ||
      !CompCount(Package.Get(), u"-s", kDefaultBlockSize, FALSE, &BlockSize)) {
    return SHELL_INVALID_PARAMETER;
  }
  const UINT64 Larger = Files[0].Size > Files[1].Size ? Files[0].Size : Files[1].Size;
  // With sizes 3 and 10, "-s 4096" becomes 10. When both sizes are 0 the requested size stays, as
  // a block needs at least one byte.
  if (BlockSize > Larger && Larger != 0) {
    BlockSize = (UINTN)Larger;
  }
  PoolPtr<UINT8> Block1((UINT8 *)PoolAllocZero(BlockSize));
  PoolPtr<UINT8> Block2((UINT8 *)PoolAllocZero(BlockSize));
  PoolPtr<COMP_READER> Reader1((COMP_READER *)PoolAllocZero(sizeof(COMP_READER)));
  PoolPtr<COMP_READER> Reader2((COMP_READER *)PoolAllocZero(sizeof(COMP_READER)));
  if (Block1.Get() == NULL || Block2.Get() == NULL || Reader1.Get() == NULL || Reader2.Get() == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  Reader1->File = Files[0].File.Get();
  Reader2->File = Files[1].File.Get();
  UINT8 *B1 = Block1.Get();
  UINT8 *B2 = Block2.Get();
  UINTN Fill1 = 0;
  UINTN Fill2 = 0;
  UINT64 ReadPosition = 0;
  UINT64 DifferenceAt = 0;
  UINTN Differences = 0;
  CompState State = CompState::Outside;
  while (Limit == 0 || Differences < Limit) {
    UINT8 Byte1 = 0;
    UINT8 Byte2 = 0;
    BOOLEAN Got1 = FALSE;
    BOOLEAN Got2 = FALSE;
    // A medium that fails under the comparison ends it, named, rather
    // than being taken for the end of the file.
    for (UINTN Which = 0; Which < 2; Which++) {
      EFI_STATUS Read = Which == 0 ? CompReadByte(*Reader1.Get(), &Byte1, &Got1)
                                   : CompReadByte(*Reader2.Get(), &Byte2, &Got2);
      if (EFI_ERROR(Read)) {
        ShellPrintHiiAt(-1, -1, NULL, STR_GEN_READ_FAIL, gShellDebug1HiiHandle, u"comp", Files[Which].Word);
        return SHELL_DEVICE_ERROR;
      }
    }
    ReadPosition++;
    // Stop when both files have ended with nothing buffered, or when either ends inside a run
    // already reported. If both end with a partly filled block, control goes on and prints it.
    if ((!Got1 && !Got2 && Fill1 == 0 && Fill2 == 0) || (State == CompState::StillDifferent && (!Got1 || !Got2))) {
      break;
    }
    if (State == CompState::StillDifferent) {
      if (Byte1 == Byte2) {
        State = CompState::Outside;
      }
    } else if (State == CompState::Outside) {
      if (Byte1 != Byte2) {
        State = CompState::Inside;
        // ReadPosition has already advanced, so positions count from 1.
        DifferenceAt = ReadPosition;
        if (Got1) {
          B1[Fill1++] = Byte1;
        }
        if (Got2) {
          B2[Fill2++] = Byte2;
        }
      }
    } else {
      if (Got1) {
        B1[Fill1++] = Byte1;
      }
      if (Got2) {
        B2[Fill2++] = Byte2;
      }
    }
    // Reading goes on until one block is full or both files have ended.
    if (Fill1 != BlockSize && Fill2 != BlockSize && (Got1 || Got2)) {
      continue;
    }
    Differences++;
    ShellPrintHiiAt(-1, -1, NULL, STR_COMP_DIFFERENCE_POINT, gShellDebug1HiiHandle, Differences);
    CompPrintBlock(Files[0].Word, u"File1", B1, Fill1, DifferenceAt, BlockSize);
    CompPrintBlock(Files[1].Word, u"File2", B2, Fill2, DifferenceAt, BlockSize);
    // One file had no bytes left at this difference, so there is nothing to line up again.
    if (Fill1 == 0 || Fill2 == 0) {
      break;
    }
    // Where do the two blocks agree again, and where do they part after
    // that?
    const UINTN Shorter = Fill1 < Fill2 ? Fill1 : Fill2;
    const UINTN Longer = Fill1 < Fill2 ? Fill2 : Fill1;
    // Slot 0 is known to differ, so the search starts at 1, and each pass drops at least one byte.
    UINTN Stop = 1;
    while (Stop < Shorter && B1[Stop] != B2[Stop]) {
      Stop++;
    }
    if (Stop < Shorter) {
      State = CompState::Outside;
      while (Stop < Longer && B1[Stop] == B2[Stop]) {
        Stop++;
      }
      // Take "cdef" and "XdYf" at position 3: slot 1 agrees and slot 2 differs, so Stop is 2. "ef"
      // and "Yf" are kept as the start of the next block, at position 5.
      if (Stop < Longer) {
        State = CompState::Inside;
        DifferenceAt += Stop;
      }
    } else if (State != CompState::Outside) {
      // No slot of the shorter block agreed, so the run may go on past it and must not be counted
      // again.
      State = CompState::StillDifferent;
    }
    CompShift(B1, Fill1, BlockSize, Stop);
    CompShift(B2, Fill2, BlockSize, Stop);
  }
  ShellPrintHiiAt(-1, -1, NULL, Differences == 0 ? STR_COMP_NO_DIFFERENCES : STR_COMP_DIFFERENCES,
                  gShellDebug1HiiHandle);
  return Differences == 0 ? SHELL_SUCCESS : SHELL_NOT_EQUAL;
}
