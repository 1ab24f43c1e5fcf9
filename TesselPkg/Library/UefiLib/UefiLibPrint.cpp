// Console and pool front ends of the print engine.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

constexpr UINTN kConOutBufferSize = (CON_OUT_PRINT_MAX_CHARS + 1) * sizeof(CHAR16);
// The longest string the string routines accept, and the most characters
// the engine takes as a buffer (terminator included).
constexpr UINTN kMaxStringLength = 1000000;
constexpr UINTN kPrintMaxBufferChars = 1000000;

UINTN ConOutVPrint(const CHAR16 *Format, VA_LIST Marker) {
  if (Format == NULL) {
    ASSERT_TEXT(FALSE, "Format != ((void *) 0)");
    return 0;
  }
  if (((UINTN)Format & 0x00000001) != 0) {
    ASSERT_TEXT(FALSE, "((UINTN) Format & 0x00000001) == 0");
    return 0;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = gST != NULL ? gST->ConOut : NULL;
  if (Console == NULL) {
    ASSERT_TEXT(FALSE, "Console != ((void *) 0)");
    return 0;
  }
  // Out of memory prints nothing rather than formatting into nowhere.
  CHAR16 *Buffer = (CHAR16 *)PoolAlloc(kConOutBufferSize);
  if (Buffer == NULL) {
    return 0;
  }
  UINTN Count = WideBufVPrint(Buffer, kConOutBufferSize, Format, Marker);
  EFI_STATUS Status = Console->OutputString(Console, Buffer);
  PoolFree(Buffer);
  return EFI_ERROR(Status) ? 0 : Count;
}

}  // namespace

UINTN EFIAPI ConOutPrint(const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = ConOutVPrint(Format, Marker);
  VA_END(Marker);
  return Count;
}

CHAR16 *EFIAPI StrJoinFormatV(const CHAR16 *String, const CHAR16 *Format, VA_LIST Marker) {
  if (Format == NULL) {
    ASSERT_TEXT(FALSE, "Format != ((void *) 0)");
    return NULL;
  }
  // Two passes over the same arguments: the count consumes a copy.
  VA_LIST Counting;
  VA_COPY(Counting, Marker);
  UINTN Characters = PrintFormatCore(NULL, 0,
                                     PRINT_FLAG_COUNT_ONLY | PRINT_FLAG_FORMAT_WIDE |
                                         PRINT_FLAG_OUTPUT_WIDE,
                                     Format, Counting);
  VA_END(Counting);

  UINTN Prefix = String != NULL ? StrSize(String) : sizeof(CHAR16);
  UINTN PrefixLength = Prefix / sizeof(CHAR16) - 1;
  // The result must stay a string the string routines accept, which also
  // keeps the size far from wrapping: a huge "*" width would otherwise wrap
  // it into a short buffer.
  if (PrefixLength > kMaxStringLength || Characters > kMaxStringLength - PrefixLength ||
      Characters >= kPrintMaxBufferChars) {
    return NULL;
  }
  UINTN SizeRequired = Characters * sizeof(CHAR16) + Prefix;
  CHAR16 *BufferToReturn = (CHAR16 *)PoolAlloc(SizeRequired);
  if (BufferToReturn == NULL) {
    return NULL;
  }
  if (String != NULL) {
    StrCopyS(BufferToReturn, Prefix / sizeof(CHAR16), String);
  }
  WideBufVPrint(BufferToReturn + PrefixLength, (Characters + 1) * sizeof(CHAR16), Format, Marker);
  ASSERT_TEXT(StrSize(BufferToReturn) == SizeRequired, "StrSize(BufferToReturn)==SizeRequired");
  return BufferToReturn;
}

CHAR16 *EFIAPI StrJoinFormat(const CHAR16 *String, const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  CHAR16 *Result = StrJoinFormatV(String, Format, Marker);
  VA_END(Marker);
  return Result;
}
