// Load options of the boot manager: the Boot####, Driver####, SysPrep####
// and PlatformRecovery#### variables read into records and written back,
// option numbers given out, and the order variables kept in step with the
// options they name. The setup application and the Shell's bcfg both link
// this one copy of the format.
//
//   EFI_LOAD_OPTION (little-endian, packed, read unaligned)
//   +0  Attributes          u32
//   +4  FilePathListLength  u16   bytes of the device path, end node included
//   +6  Description         UCS-2, NUL-terminated, D bytes with the NUL
//   +6+D                    device path, FilePathListLength bytes
//   +6+D+FilePathListLength optional data to the end of the variable
#pragma once

#include <Uefi.h>

#include <Protocol/DevicePath.h>

typedef enum {
  LoadOptionTypeDriver = 0,
  LoadOptionTypeSysPrep = 1,
  LoadOptionTypeBoot = 2,
  LoadOptionTypePlatformRecovery = 3,
  LoadOptionTypeMax = 4,
} LOAD_OPTION_TYPE;
static_assert(sizeof(LOAD_OPTION_TYPE) == 4);

// OptionNumber of a record that has no number yet.
#define LOAD_OPTION_NUMBER_UNASSIGNED 0x10000
// "PlatformRecovery" and four digits, with the terminator.
#define LOAD_OPTION_NAME_LENGTH 21

typedef struct {
  UINTN OptionNumber;
  LOAD_OPTION_TYPE OptionType;
  UINT32 Attributes;
  CHAR16 *Description;                 // owned
  EFI_DEVICE_PATH_PROTOCOL *FilePath;  // owned, never NULL in a valid record
  UINT8 *OptionalData;                 // owned, NULL exactly when the size is 0
  UINT32 OptionalDataSize;
  EFI_GUID VendorGuid;  // of the variable read; zero for a record built here
  EFI_STATUS Status;    // of the last boot of the option
  CHAR16 *ExitData;
  UINTN ExitDataSize;
} BM_LOAD_OPTION;

// Where the parts of a checked option variable lie.
typedef struct {
  UINT32 Attributes;
  UINT16 FilePathListLength;
  UINTN DescriptionSize;     // D, bytes with the NUL
  UINTN FilePathOffset;      // 6 + D
  UINTN FilePathSize;        // bytes up to and including the end node
  UINTN OptionalDataOffset;  // 6 + D + FilePathListLength
  UINTN OptionalDataSize;    // bytes from there to the end
} BM_LOAD_OPTION_LAYOUT;

// TRUE when the Size bytes at Data are a whole load option: more than 6
// bytes; a description whose NUL lies inside the data; FilePathListLength
// not 0 and the list inside the data; device-path nodes, each with its
// 4-byte header inside the list and a length of at least 4, that reach a
// 4-byte end-of-entire-path node within the list. Nothing outside the Size bytes
// is read. Layout (may be NULL) is filled only on success.
BOOLEAN BmLoadOptionValidate(const VOID *Data, UINTN Size, BM_LOAD_OPTION_LAYOUT *Layout);

// Name = prefix of the kind and the number in four upper-case hex digits
// (Boot000A). Name holds LOAD_OPTION_NAME_LENGTH characters. FALSE for a
// kind above 3 or a number above 0xFFFF.
BOOLEAN BmLoadOptionName(LOAD_OPTION_TYPE OptionType, UINTN OptionNumber, CHAR16 *Name);
// The order variable of a kind ("BootOrder", ...), NULL for platform
// recovery and beyond.
const CHAR16 *BmLoadOptionOrderName(LOAD_OPTION_TYPE OptionType);

// Fills Option with copies of the strings, path and data. EFI_INVALID_PARAMETER
// for NULL Option, Description or FilePath, a data pointer and size that do
// not agree, or a kind above 3; EFI_OUT_OF_RESOURCES (nothing kept) when a
// copy cannot be made.
EFI_STATUS BmLoadOptionInit(BM_LOAD_OPTION *Option, UINTN OptionNumber, LOAD_OPTION_TYPE OptionType, UINT32 Attributes,
                            const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                            const UINT8 *OptionalData, UINT32 OptionalDataSize);

// Writes the option's variable under the global GUID: attributes 7, or 6
// for platform recovery (locked first when the lock protocol is there).
// EFI_INVALID_PARAMETER for an unassigned number, no path or a bad kind;
// EFI_OUT_OF_RESOURCES when the image cannot be built; else SetVariable's
// status.
EFI_STATUS BmLoadOptionWrite(const BM_LOAD_OPTION *Option);

// TRUE, with the kind and number, for "Driver####", "SysPrep####",
// "Boot####" and "PlatformRecovery####" with upper-case hex digits.
BOOLEAN BmLoadOptionNameParse(const CHAR16 *VariableName, LOAD_OPTION_TYPE *OptionType, UINTN *OptionNumber);

// Reads and checks one option variable into Option. EFI_INVALID_PARAMETER
// for a name that is no option name or a variable that is not a whole load
// option; EFI_NOT_FOUND when it does not exist; EFI_OUT_OF_RESOURCES. On
// any failure nothing is left allocated.
EFI_STATUS BmLoadOptionRead(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, BM_LOAD_OPTION *Option);

// The lowest number of a kind (driver, sysprep or boot) that is in no
// order variable, names no existing option variable, and for the boot kind
// is not BootNext. EFI_OUT_OF_RESOURCES when all 65536 are used;
// EFI_INVALID_PARAMETER for another kind.
EFI_STATUS BmFreeOptionNumberFind(LOAD_OPTION_TYPE OptionType, UINT16 *FreeNumber);

// Gives the option a number when it has none, writes the option variable,
// then appends the number to the order. When the order cannot be written
// the option variable is removed again, so the order never names a missing
// option and no option is left unlisted. EFI_ALREADY_STARTED (nothing
// written) when the number is already listed.
EFI_STATUS BmLoadOptionAdd(BM_LOAD_OPTION *Option);

// Removes the number's first entry from the order, then deletes the option
// variable. When the order cannot be written the option is left as it was
// and the write's error returned. EFI_NOT_FOUND when the variable did not
// exist.
EFI_STATUS BmLoadOptionDelete(UINTN OptionNumber, LOAD_OPTION_TYPE OptionType);

// Writes Count numbers as the kind's order variable (attributes 7); an
// empty order deletes it. A missing variable deleted is no error.
EFI_STATUS BmOptionOrderWrite(LOAD_OPTION_TYPE OptionType, const UINT16 *Order, UINTN Count);

// Every boot option named in BootOrder, in that order; entries that name no
// readable option are dropped from BootOrder. NULL (Count 0) when none.
BM_LOAD_OPTION *BmBootOptionsCollect(UINTN *Count);

// Index of the first element equal to Key (kind, attributes, description,
// path bytes, optional data; number and vendor GUID take no part), or -1.
INTN BmLoadOptionFind(const BM_LOAD_OPTION *Key, const BM_LOAD_OPTION *Array, UINTN Count);

EFI_STATUS BmLoadOptionRelease(BM_LOAD_OPTION *Option);
EFI_STATUS BmLoadOptionArrayRelease(BM_LOAD_OPTION *Array, UINTN Count);

// ReadVariableAlloc under the EFI global variable GUID; Value is NULL when
// the variable does not exist.
EFI_STATUS ReadGlobalVariableAlloc(const CHAR16 *Name, VOID **Value, UINTN *Size);
