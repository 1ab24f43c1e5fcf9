// The handle-parsing library: how the shell numbers, lists and relates
// handles, names their drivers, and names and dumps their protocols.
#pragma once

#include <Protocol/HiiPackages.h>
#include <Uefi.h>

// ---------------------------------------------------------------------------
// Handle numbers
// ---------------------------------------------------------------------------
// The small numbers the shell shows for handles and accepts back. They start
// at 1, are given in the order the firmware lists its handles (later handles
// at the end, as they are first seen), and only grow during the image's
// life: a number is never given to a second handle. The one exception is a
// handle value that the firmware frees and hands out again, which cannot be
// told from the old handle and keeps the old number.

// Numbers every handle that has none yet, in the firmware's order; the
// first call gives 1..N. Numbers already given are kept. Returns the error
// of listing the handles, or EFI_OUT_OF_RESOURCES (handles numbered before
// the failure keep their numbers).
EFI_STATUS HandleDbIndexListBuild(VOID);

// The live handle with number Index; NULL for 0, for a number not given yet
// and for a handle that is gone (its number stays used).
EFI_HANDLE HandleDbHandleFromIndex(UINTN Index);

// Handle's number, given now when it had none; 0 for NULL, for a value that
// is not (or no longer) a handle, and when the number cannot be recorded.
UINTN HandleDbIndexFromHandle(EFI_HANDLE Handle);

// Frees the numbering. Only for the end of the image that links the library
// (and for tests): the next call starts again from 1.
VOID HandleDbIndexListFree(VOID);

// ---------------------------------------------------------------------------
// Handle lists
// ---------------------------------------------------------------------------
// The handles carrying ProtocolGuid (every handle for NULL), as a new pool
// array ended by one NULL entry; NULL when there are none or on any error.
EFI_HANDLE *HandleDbHandlesByProtocol(const EFI_GUID *ProtocolGuid);

// The handles carrying any of the protocols of ProtocolGuids (a list ended
// by NULL), each handle once, in the order first found; a new pool array
// ended by one NULL entry, or NULL when there are none or on any error.
EFI_HANDLE *HandleDbHandlesByProtocols(const EFI_GUID *const *ProtocolGuids);

// ---------------------------------------------------------------------------
// Driver-model relations
// ---------------------------------------------------------------------------
// What a handle is, on its own (the protocols it carries) and towards the
// driver and/or controller a query names, worked out from the firmware's
// open-protocol records. One mask per handle combines these bits.
enum HANDLE_RELATION : UINT64 {
  RelationImage = 0x2,                 // carries the loaded image protocol
  RelationDriverBinding = 0x4,         // carries the driver binding protocol
  RelationDeviceDriver = 0x8,          // opened the controller by driver or as a bus
  RelationBusDriver = 0x10,            // opened it for a child controller
  RelationDriverConfiguration = 0x20,  // driver configuration (2)
  RelationDriverDiagnostics = 0x40,    // driver diagnostics (2)
  RelationComponentName = 0x80,        // component name (2)
  RelationDevice = 0x100,              // set with one of the three below
  RelationParentController = 0x200,    // the controller is its child
  RelationController = 0x400,          // the controller, or one the driver manages
  RelationChildController = 0x800,     // a child made through the driver or controller
};

// Every handle (HandleBuffer, HandleCount of them, a new pool array) and a
// relation mask for each (RelationMasks, a new pool array of the same count)
// towards DriverBindingHandle and/or ControllerHandle; at least one of the
// two must be given. The caller frees both arrays. Errors: EFI_INVALID_PARAMETER
// (nothing named, or an output missing), the error of listing the handles,
// EFI_OUT_OF_RESOURCES; the outputs are then empty.
EFI_STATUS HandleDbRelationTypes(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN *HandleCount,
                                 EFI_HANDLE **HandleBuffer, UINT64 **RelationMasks);

// The handles whose relation mask (as above) holds every bit of Mask, in the
// firmware's handle order. MatchingHandleCount receives their number; with
// MatchingHandleBuffer, a new pool array of them ended by NULL (NULL when
// none). EFI_NOT_FOUND when none match; EFI_INVALID_PARAMETER when nothing
// is named, when MatchingHandleCount is missing, or when Mask asks for
// RelationChildController without a driver.
EFI_STATUS HandleDbRelatedHandles(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINT64 Mask,
                                  UINTN *MatchingHandleCount, EFI_HANDLE **MatchingHandleBuffer);

// The child controllers that the drivers of ControllerHandle made from it,
// each once, in the order found. ChildCount receives their number; with
// ChildBuffer and at least one child, a new pool array of them ended by
// NULL, else NULL. EFI_SUCCESS with no children when the controller has
// drivers but they made none; the error of the driver lookup (EFI_NOT_FOUND
// when it has no driver), EFI_INVALID_PARAMETER or EFI_OUT_OF_RESOURCES.
EFI_STATUS HandleDbChildControllers(EFI_HANDLE ControllerHandle, UINTN *ChildCount, EFI_HANDLE **ChildBuffer);

// ---------------------------------------------------------------------------
// Driver names and languages
// ---------------------------------------------------------------------------
// The name DriverHandle's component name 2 protocol gives (RFC 4646 tags),
// else its component name protocol (ISO 639-2 codes), in the best of the
// driver's languages for Language (NULL: the platform's). The string belongs
// to the driver: the caller does not free it. NULL when neither answers.
CHAR16 *HandleDbDriverName(EFI_HANDLE DriverHandle, const CHAR8 *Language);

// The best of SupportedLanguages (RFC 4646 tags separated by ';') for
// Language (may be NULL), then the "PlatformLang" variable, then the first
// supported tag; a new pool string, NULL when none fits or out of memory.
CHAR8 *HandleDbPickLanguage(const CHAR8 *SupportedLanguages, const CHAR8 *Language);

// The same for a run of ISO 639-2 codes ("engfra"): Language, then the
// "Lang" variable, then the first code, compared on three letters; the
// result is one code.
CHAR8 *HandleDbPickIso639Language(const CHAR8 *SupportedLanguages, const CHAR8 *Language);

// ---------------------------------------------------------------------------
// Protocol names and protocol dumps
// ---------------------------------------------------------------------------
// Display names of protocol GUIDs (and of a few table, variable and
// file-system GUIDs) and, for some protocols, a text that describes the
// instance on a handle. Names and dump texts are strings of the library's
// own HII package, published once per image under
// HANDLE_PARSING_PACKAGE_LIST_GUID with the image's handle.

#define HANDLE_PARSING_PACKAGE_LIST_GUID \
  { 0xB8969637, 0x81DE, 0x43AF, { 0xBC, 0x9A, 0x24, 0xD9, 0x89, 0x13, 0xF2, 0xF6 } }

// A dump: a new pool text about the protocol instance on TheHandle, more of
// it with Verbose, or NULL. The text may hold the shell's colour escapes
// (%H, %N, %B): print it with the shell's print routines, as a "%s"
// argument.
typedef CHAR16 *(EFIAPI *HANDLE_DB_DUMP)(EFI_HANDLE TheHandle, BOOLEAN Verbose);

// One row of a name table.
typedef struct {
  EFI_STRING_ID StringId;      // The name, in the library's package.
  const EFI_GUID *Guid;        // NULL in the row that ends a table.
  HANDLE_DB_DUMP DumpFunction; // NULL when the protocol has no dump.
} GUID_NAME_ENTRY;

// The published package; NULL until HandleDbHiiInit succeeds.
extern EFI_HII_HANDLE mHandleParsingHiiHandle;

// Publishes the package unless it is already; EFI_SUCCESS when it is there
// (a failure is also an assertion).
EFI_STATUS HandleDbHiiInit(VOID);

// The row for Guid: names registered at run time first, then the host
// emulation list, then the main table (the first of two rows for a GUID
// that has an older name). NULL when unknown.
const GUID_NAME_ENTRY *HandleDbGuidEntry(const EFI_GUID *Guid);

// Guid's name as a new pool string in the best of Language (may be NULL);
// NULL for an unknown GUID.
CHAR16 *HandleDbGuidName(const EFI_GUID *Guid, const CHAR8 *Language);

// *Guid receives the GUID (owned by the library) whose name in Language is
// Name, compared without regard to case: the emulation list first, then the
// main table, then the registered names. EFI_NOT_FOUND when no name
// matches; EFI_INVALID_PARAMETER for a NULL argument.
EFI_STATUS HandleDbGuidFromName(const CHAR16 *Name, const CHAR8 *Language, EFI_GUID **Guid);

// Copies every named GUID into Guids (emulation list, main table, registered
// names, in that order; duplicates kept). *Count gives the room in Guids and
// receives the number of GUIDs; EFI_BUFFER_TOO_SMALL when the room is less.
EFI_STATUS HandleDbAllGuids(EFI_GUID *Guids, UINTN *Count);

// The dump of the Guid protocol on TheHandle; NULL when the GUID has no row
// or no dump, or when the dump fails.
CHAR16 *HandleDbProtocolDump(EFI_HANDLE TheHandle, const EFI_GUID *Guid, BOOLEAN Verbose);

// Gives Guid the name TheName in every language of the package.
// EFI_INVALID_PARAMETER for a NULL argument, EFI_ACCESS_DENIED when the GUID
// already has a name (names are never replaced), EFI_OUT_OF_RESOURCES when
// the name cannot be stored (nothing registered before is lost).
EFI_STATUS ShellProtoRegisterGuidName(const EFI_GUID *Guid, const CHAR16 *TheName);

// The name of an EFI_MEMORY_TYPE as a new pool string: the UEFI name of a
// defined type, a generic name with the number for the OEM and operating
// system ranges and for any other value. NULL only when out of memory.
CHAR16 *HandleDbMemoryTypeName(EFI_MEMORY_TYPE Type);

// Frees the registered names and the names handed out by
// EfiShellGetGuidName, and removes the package. Only for the end of the
// image that links the library (and for tests).
VOID HandleDbNamesFree(VOID);

// The shell protocol's three naming members. EfiShellGetGuidName hands out
// a string the caller must not free; it stays valid until HandleDbNamesFree.
EFI_STATUS EFIAPI EfiShellRegisterGuidName(const EFI_GUID *Guid, const CHAR16 *GuidName);
EFI_STATUS EFIAPI EfiShellGetGuidName(const EFI_GUID *Guid, const CHAR16 **GuidName);
EFI_STATUS EFIAPI EfiShellGetGuidFromName(const CHAR16 *GuidName, EFI_GUID *Guid);
