// What the naming side of the library shares between its files: the name
// tables, the string package and the dump functions the main table points
// at.
#pragma once

#include "../HandleDbInternal.h"
#include <Library/PeCoffLib.h>

#include <HandleParsingStrings.h>
#include <Library/HiiLib.h>

namespace HandleDb {

// The rows of the main table (without its terminating row) and the list of
// host-emulation protocols searched before it.
extern const GUID_NAME_ENTRY *const kMainTable;
extern const UINTN kMainTableCount;
extern const GUID_NAME_ENTRY *const kEmulationTable;
extern const UINTN kEmulationTableCount;

// String StringId of the package in the best language (publishing the
// package first when needed); NULL when it is missing.
CHAR16 *PackageString(EFI_STRING_ID StringId);

// The protocol Guid of Handle, opened for a look (the shell's image as the
// agent); NULL when the handle does not carry it.
VOID *OpenForDump(EFI_HANDLE Handle, const EFI_GUID &Guid);

// A new pool string: Text (freed) followed by the package's format StringId
// filled with the arguments. NULL, with Text freed, when the string is
// missing or out of memory, so a chain of appends stops at the first
// failure.
CHAR16 *EFIAPI AppendFormatted(CHAR16 *Text, UINTN StringId, ...);

// A new pool string: Text (freed) followed by Tail; NULL, with Text freed,
// when out of memory or when Tail is NULL.
CHAR16 *AppendText(CHAR16 *Text, const CHAR16 *Tail);

// Rows of 16 bytes appended to Text (freed): Indent blanks, the offset from
// Offset, the bytes in hexadecimal and as characters.
CHAR16 *AppendHexDump(CHAR16 *Text, UINTN Indent, UINTN Offset, UINTN DataSize, const UINT8 *Data);

}  // namespace HandleDb

// The dump functions of the main table.
CHAR16 *EFIAPI HandleDbDumpLoadedImage(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpDevicePath(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpImageDevicePath(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpBusSpecificDriverOverride(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpSupportedEfiSpecVersion(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpSimpleTextOut(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpGraphicsOutput(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpEdidDiscovered(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpEdidActive(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpBlockIo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpPciRootBridgeIo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpPciIo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpUsbIo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpDebugSupport(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpFirmwareManagement(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpAdapterInfo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI HandleDbDumpPartitionInfo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
