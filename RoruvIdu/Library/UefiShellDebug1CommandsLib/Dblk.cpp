// dblk [-b] device [lba] [blocks]
#include "Debug1Internal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>

namespace {

// Dumps blocks of a block device in hexadecimal. The handler parses the words, turns the device's
// map name into a device path, finds the handle on it that carries block I/O, and passes the
// opened protocol to the dump. The dump reads all the blocks in one call into an aligned buffer,
// so nothing is shown unless the whole read succeeds. Both numbers are hexadecimal, with or
// without a prefix.
const SHELL_OPTION_SPEC kDblkOptions[] = {{NULL, OptionKindEnd}};

// The cap is applied after the hexadecimal parse: a block count typed as 20 is 32, and is cut to
// 16 without a message.
constexpr UINT64 kMaxBlocks = 16;

// A word read as a hexadecimal number; a bad one is named.
BOOLEAN DblkNumber(const CHAR16 *Text, UINT64 *Value) {
  if (!ShellIsNumber(Text, TRUE) || EFI_ERROR(ShellParseUint64(Text, Value, TRUE, FALSE))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"dblk", Text);
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS DblkDump(EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT64 Lba, UINT64 Blocks) {
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  // In 64 bits, so a medium with huge blocks cannot wrap the size into a
  // small buffer; the dump sizes are 32-bit.
  const UINT64 Wanted = (UINT64)Media->BlockSize * Blocks;
  // Zero covers a medium that reports no block size, since the handler has already refused a count
  // of 0.
  if (Wanted == 0 || Wanted > MAX_UINT32) {
    ShellPrintAt(-1, -1, u"  BlockSize: 0x%08x, BlockCount: 0x%08x\r\n", (UINTN)Media->BlockSize, (UINTN)Blocks);
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_READ_FAIL, gShellDebug1HiiHandle, u"dblk", u"BlockIo");
    return SHELL_DEVICE_ERROR;
  }
  const UINTN BufferSize = (UINTN)Wanted;
  const UINTN Align = Media->IoAlign == 0 ? 1 : (UINTN)Media->IoAlign;
  // The allocation below adds Align to the size, and this keeps that sum from wrapping.
  if (Align > MAX_UINTN - BufferSize) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_READ_FAIL, gShellDebug1HiiHandle, u"dblk", u"BlockIo");
    return SHELL_DEVICE_ERROR;
  }
  // The extra Align bytes leave room to move the start up to a boundary and still hold BufferSize
  // bytes behind it.
  PoolPtr<UINT8> Allocation((UINT8 *)PoolAllocZero(BufferSize + Align));
  if (Allocation.Get() == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"dblk");
    return SHELL_OUT_OF_RESOURCES;
  }
  const UINTN Start = (UINTN)Allocation.Get();
  // Rounds up to the next multiple of Align: Start 0x1008 with Align 0x200 gives 0x200 - 8 =
  // 0x1F8, so Buffer is 0x1200. The outer remainder turns a full step of Align into 0 when Start
  // is already aligned.
  UINT8 *Buffer = (UINT8 *)(Start + (Align - Start % Align) % Align);
  if (EFI_ERROR(BlockIo->ReadBlocks(BlockIo, Media->MediaId, Lba, BufferSize, Buffer))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_READ_FAIL, gShellDebug1HiiHandle, u"dblk", u"BlockIo");
    return SHELL_DEVICE_ERROR;
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_DBLK_HEADER, gShellDebug1HiiHandle, Lba, BufferSize, (UINTN)BlockIo);
  ShellHexDump(2, 0, BufferSize, Buffer);
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI DblkCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  Debug1Args Package(Debug1Parse(u"dblk", kDblkOptions, TRUE, &Status));
  if (Package.Get() == NULL) {
    // The parser names a word it rejects; what else fails it is memory.
    return Status == SHELL_SUCCESS ? SHELL_OUT_OF_RESOURCES : Status;
  }
  // The command's own name is positional 0, so a device alone counts 2 and all three operands
  // count 4.
  const UINTN Count = ShellArgsPositionalCount(Package.Get());
  if (Count > 4) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"dblk");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count <= 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"dblk");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Name = ShellArgsPositional(Package.Get(), 1);
  UINT64 Lba = 0;
  UINT64 Blocks = 1;
  // Collected in a flag instead of returning at once, so a bad lba and a bad block count are both
  // named in one run.
  BOOLEAN Good = TRUE;
  if (Count > 2 && !DblkNumber(ShellArgsPositional(Package.Get(), 2), &Lba)) {
    Good = FALSE;
  }
  if (Count > 3) {
    const CHAR16 *BlocksText = ShellArgsPositional(Package.Get(), 3);
    if (!DblkNumber(BlocksText, &Blocks)) {
      Good = FALSE;
    } else if (Blocks == 0) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"dblk", BlocksText);
      Good = FALSE;
    } else if (Blocks > kMaxBlocks) {
      Blocks = kMaxBlocks;
    }
  }
  if (!Good) {
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Mapped = gEfiShellProtocol->GetDevicePathFromMap(Name);
  if (Mapped == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"dblk", Name);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Mapped;
  EFI_HANDLE Handle = NULL;
  // Only EFI_NOT_FOUND gets the message that the mapping lacks block I/O; other errors show up
  // again in the second call and end there as SHELL_NOT_FOUND.
  if (gBS->LocateDevicePath((EFI_GUID *)&gEfiBlockIoProtocolGuid, &Remaining, &Handle) == EFI_NOT_FOUND) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_MAP_PROTOCOL, gShellDebug1HiiHandle, u"dblk", Name, u"BlockIo");
    return SHELL_INVALID_PARAMETER;
  }
  // LocateDevicePath moves Remaining past the part it matched, so the second search must start
  // again from the whole path.
  Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Mapped;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  if (EFI_ERROR(gBS->LocateDevicePath((EFI_GUID *)&gEfiBlockIoProtocolGuid, &Remaining, &Handle)) ||
      EFI_ERROR(gBS->OpenProtocol(Handle, (EFI_GUID *)&gEfiBlockIoProtocolGuid, (VOID **)&BlockIo, gImageHandle,
                                  NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      BlockIo == NULL || BlockIo->Media == NULL) {
    return SHELL_NOT_FOUND;
  }
  Status = DblkDump(BlockIo, Lba, Blocks);
  gBS->CloseProtocol(Handle, (EFI_GUID *)&gEfiBlockIoProtocolGuid, gImageHandle, NULL);
  return Status;
}
