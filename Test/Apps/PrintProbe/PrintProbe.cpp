// Link and smoke check of the printing, debug, memory, pool and I/O
// libraries inside a real image: formats a few conversions onto the console,
// joins a pooled string, and writes a debug message to the debug port.
//
//   PrintProbe          prints its lines and returns EFI_SUCCESS
//   PrintProbe assert   fails an assertion first; when the assertion returns
//                       (a debugger resumed it) prints "resumed" and returns
//                       EFI_ABORTED
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>
#include <Uefi.h>

namespace {

constexpr GUID kProbeGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

BOOLEAN ProbeAsked(EFI_HANDLE ImageHandle, const CHAR16 *Word) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid,
                                    (VOID **)&Image)) ||
      Image->LoadOptions == nullptr || Image->LoadOptionsSize < sizeof(CHAR16)) {
    return FALSE;
  }
  // The options need not be terminated: search a terminated pool copy.
  UINTN Length = Image->LoadOptionsSize / sizeof(CHAR16);
  CHAR16 *Options = (CHAR16 *)PoolAllocZero((Length + 1) * sizeof(CHAR16));
  if (Options == nullptr) {
    return FALSE;
  }
  MemCopy(Options, Image->LoadOptions, Length * sizeof(CHAR16));
  BOOLEAN Found = StrStr(Options, Word) != nullptr;
  PoolFree(Options);
  return Found;
}

}  // namespace

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);

  if (ProbeAsked(ImageHandle, u" assert")) {
    ASSERT_TEXT(FALSE, "probe assertion");
    ConOutPrint(u"resumed\n");
    return EFI_ABORTED;
  }

  DEBUG((DEBUG_INFO, "PrintProbe: %a %d %x\n", "started", (UINTN)-42, (UINTN)255));

  ConOutPrint(u"%s %d %5x|%-4u| %g %r\n", u"probe", (UINTN)-7, (UINTN)0xBEEF, (UINTN)12,
              &kProbeGuid, (UINTN)EFI_NOT_FOUND);

  CHAR16 *Joined = StrJoinFormat(nullptr, u"Boot%04x", (UINTN)10);
  if (Joined == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Longer = StrJoinFormat(Joined, u" %,ld", (UINT64)1234567);
  PoolFree(Joined);
  if (Longer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ConOutPrint(u"%s\n", Longer);

  CHAR16 Decimal[WIDE_DECIMAL_BUFFER_CHARS];
  WideValueToDecimal(Decimal, -9223372036854775807LL - 1);
  ConOutPrint(u"%s\n", Decimal);

  UINT8 *Bytes = (UINT8 *)PoolAllocZero(16);
  if (Bytes == nullptr) {
    PoolFree(Longer);
    return EFI_OUT_OF_RESOURCES;
  }
  MemFill(Bytes, 8, 0xA5);
  MemCopy(Bytes + 1, Bytes, 10);
  BOOLEAN Zero = MemIsAllZero(Bytes + 12, 4);
  UINT32 MaxLeaf = 0;
  CpuidLeaf(0, &MaxLeaf, nullptr, nullptr, nullptr);
  ConOutPrint(u"%02x %a %d\n", (UINTN)Bytes[9], Zero ? "zero" : "dirty",
              (UINTN)(MemCompare(Bytes, Bytes + 1, 4) == 0));
  PoolFree(Bytes);
  PoolFree(Longer);
  return EFI_SUCCESS;
}
