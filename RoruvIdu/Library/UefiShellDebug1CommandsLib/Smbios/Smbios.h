// smbiosview's pieces: the structure table as read out of memory, the
// structure printer, and the value-to-text tables of its decoders.
#pragma once

#include <Uefi.h>

#include <Library/ByteReader.h>

// Display modes; both give the same listing, only the name differs.
enum : UINT8 { SHOW_DETAIL = 3, SHOW_ALL = 4 };

// SmbiosStructByHandle's answer when the handle is not in the table.
constexpr UINT8 kSmbiosHandleNotFound = 0x83;
constexpr UINT16 kSmbiosNoHandle = 0xFFFF;

// One structure of a table copied out of memory: Bytes covers its formatted
// area and its string area (ended by the double NUL, which lies inside), so
// every read of it is bounded by the structure.
struct SMBIOS_STRUCT {
  ByteReader Bytes;
  UINT8 Type;
  UINT8 Length;  // formatted length, at least the 4-byte header
  UINT16 Handle;
  UINT64 Address;  // where the structure lies in physical memory
};

// A structure table copied out of memory, with the end that bounds walks.
struct SMBIOS_TABLE {
  ByteReader Bytes;  // everything that was read
  UINTN End;         // walks stop here (at most Bytes.Size())
  UINT64 Address;
};

// The size of the structure at Offset (formatted area and strings) when its
// header and its whole string area lie inside the table's bytes and its
// formatted length covers the header; FALSE otherwise.
BOOLEAN SmbiosStructAt(const SMBIOS_TABLE &Table, UINTN Offset, SMBIOS_STRUCT &Struct, UINTN *Size);

// String Number (from 1) of a structure, NUL-terminated inside it; NULL
// for 0 and for a number past its last string.
const CHAR8 *SmbiosStringAt(const SMBIOS_STRUCT &Struct, UINT16 Number);

// Looks *Handle up from the start of the table (the first match wins).
// Found: *Struct and *Size are set, *Handle becomes the next structure's
// handle (kSmbiosNoHandle at the end) and 0 is returned. A handle of
// kSmbiosNoHandle becomes the first structure's handle; that, and a handle
// not found (then *Handle = kSmbiosNoHandle), give kSmbiosHandleNotFound.
UINT8 SmbiosStructByHandle(const SMBIOS_TABLE &Table, UINT16 *Handle, SMBIOS_STRUCT &Struct, UINTN *Size);

// The version of the table being listed, read by every version gate.
struct SMBIOS_VERSION {
  UINT8 Major;
  UINT8 Minor;
};
extern SMBIOS_VERSION gSmbiosVersion;
BOOLEAN SmbiosVersionFrom(UINT8 Major, UINT8 Minor);

// Prints one structure as named fields. EFI_UNSUPPORTED after the event
// log's message for an access method that is not memory-mapped.
EFI_STATUS SmbiosShowStructure(const SMBIOS_STRUCT &Struct, UINT8 Option);

// --- Decoders -------------------------------------------------------------

struct SMBIOS_VALUE_TEXT {
  UINTN Key;
  const CHAR16 *Text;
};

template <UINTN N>
constexpr UINTN SmbiosRows(const SMBIOS_VALUE_TEXT (&)[N]) {
  return N;
}

// The text of Value (a row whose key is the value, or a range
// (high << 8) | low holding it) into Buffer with a line break, and Value;
// else "Undefined Value\n" and 0xFF.
constexpr UINTN kSmbiosTextChars = 130;
UINT8 SmbiosLookupValueText(const SMBIOS_VALUE_TEXT *Table, UINTN Rows, UINT8 Value, CHAR16 *Buffer);
// Prints Label (when not NULL) and the looked-up text.
VOID SmbiosShowValue(const CHAR16 *Label, const SMBIOS_VALUE_TEXT *Table, UINTN Rows, UINT8 Value);
// The names of the set bits joined by " | ", "No Info" for none, and the
// bits without a name.
VOID SmbiosShowFlags(const SMBIOS_VALUE_TEXT *Table, UINTN Rows, UINT32 Value);
VOID SmbiosShowBiosCharacteristics(UINT64 Characteristics);
VOID SmbiosShowModuleSize(UINT8 Size);
VOID SmbiosShowSystemMgmtType(UINT32 Type);
VOID SmbiosShowChassisType(UINT8 Type);
VOID SmbiosShowModuleMemoryType(UINT16 Type);
VOID SmbiosShowErrorCorrectCaps(UINT8 Caps);

// Writes fixed text to standard output.
VOID SmbiosPut(const CHAR16 *Text);

// The value tables, named after the field they decode.
#define SMBIOS_TABLE_DECL(Name) \
  extern const SMBIOS_VALUE_TEXT Name[];  \
  extern const UINTN Name##Rows;
SMBIOS_TABLE_DECL(kSmbiosStructureTypes)
SMBIOS_TABLE_DECL(kSmbiosWakeupTypes)
SMBIOS_TABLE_DECL(kSmbiosBaseboardFeatures)
SMBIOS_TABLE_DECL(kSmbiosBoardTypes)
SMBIOS_TABLE_DECL(kSmbiosEnclosureTypes)
SMBIOS_TABLE_DECL(kSmbiosEnclosureStates)
SMBIOS_TABLE_DECL(kSmbiosEnclosureSecurity)
SMBIOS_TABLE_DECL(kSmbiosProcessorTypes)
SMBIOS_TABLE_DECL(kSmbiosProcessorUpgrades)
SMBIOS_TABLE_DECL(kSmbiosProcessorCharacteristics)
SMBIOS_TABLE_DECL(kSmbiosErrorDetecting)
SMBIOS_TABLE_DECL(kSmbiosErrorCorrecting)
SMBIOS_TABLE_DECL(kSmbiosInterleave)
SMBIOS_TABLE_DECL(kSmbiosMemorySpeeds)
SMBIOS_TABLE_DECL(kSmbiosModuleMemoryTypes)
SMBIOS_TABLE_DECL(kSmbiosModuleVoltages)
SMBIOS_TABLE_DECL(kSmbiosModuleErrorStatus)
SMBIOS_TABLE_DECL(kSmbiosCacheSramTypes)
SMBIOS_TABLE_DECL(kSmbiosCacheErrorTypes)
SMBIOS_TABLE_DECL(kSmbiosCacheSystemTypes)
SMBIOS_TABLE_DECL(kSmbiosCacheAssociativity)
SMBIOS_TABLE_DECL(kSmbiosConnectorTypes)
SMBIOS_TABLE_DECL(kSmbiosPortTypes)
SMBIOS_TABLE_DECL(kSmbiosSlotTypes)
SMBIOS_TABLE_DECL(kSmbiosSlotWidths)
SMBIOS_TABLE_DECL(kSmbiosSlotUsage)
SMBIOS_TABLE_DECL(kSmbiosSlotLengths)
SMBIOS_TABLE_DECL(kSmbiosSlotCharacteristics1)
SMBIOS_TABLE_DECL(kSmbiosSlotCharacteristics2)
SMBIOS_TABLE_DECL(kSmbiosOnboardDeviceTypes)
SMBIOS_TABLE_DECL(kSmbiosEventLogTypes)
SMBIOS_TABLE_DECL(kSmbiosEventLogDataFormats)
SMBIOS_TABLE_DECL(kSmbiosSystemMgmtTypes)
SMBIOS_TABLE_DECL(kSmbiosPostResults1)
SMBIOS_TABLE_DECL(kSmbiosPostResults2)
SMBIOS_TABLE_DECL(kSmbiosMemoryArrayLocations)
SMBIOS_TABLE_DECL(kSmbiosMemoryArrayUses)
SMBIOS_TABLE_DECL(kSmbiosMemoryArrayErrorCorrection)
SMBIOS_TABLE_DECL(kSmbiosMemoryFormFactors)
SMBIOS_TABLE_DECL(kSmbiosMemoryTypes)
SMBIOS_TABLE_DECL(kSmbiosMemoryTypeDetails)
SMBIOS_TABLE_DECL(kSmbiosMemoryTechnologies)
SMBIOS_TABLE_DECL(kSmbiosMemoryOperatingModes)
SMBIOS_TABLE_DECL(kSmbiosMemErrorTypes)
SMBIOS_TABLE_DECL(kSmbiosMemErrorGranularities)
SMBIOS_TABLE_DECL(kSmbiosMemErrorOperations)
SMBIOS_TABLE_DECL(kSmbiosPointingDeviceTypes)
SMBIOS_TABLE_DECL(kSmbiosPointingDeviceInterfaces)
SMBIOS_TABLE_DECL(kSmbiosBatteryChemistries)
SMBIOS_TABLE_DECL(kSmbiosProbeStatus)
SMBIOS_TABLE_DECL(kSmbiosProbeLocations)
SMBIOS_TABLE_DECL(kSmbiosCoolingDeviceTypes)
SMBIOS_TABLE_DECL(kSmbiosManagementDeviceTypes)
SMBIOS_TABLE_DECL(kSmbiosManagementAddressTypes)
SMBIOS_TABLE_DECL(kSmbiosMemoryChannelTypes)
SMBIOS_TABLE_DECL(kSmbiosBmcInterfaceTypes)
SMBIOS_TABLE_DECL(kSmbiosHostInterfaceTypes)
SMBIOS_TABLE_DECL(kSmbiosProcessorArchitectures)
#undef SMBIOS_TABLE_DECL

// The processor family name of a family byte, and of a family-2 word.
const CHAR16 *SmbiosProcessorFamilyName(UINT8 Family);
const CHAR16 *SmbiosProcessorFamily2Name(UINT16 Family);
