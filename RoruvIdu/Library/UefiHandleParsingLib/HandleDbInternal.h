// What the handle side of the library shares between its files.
#pragma once

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>

namespace HandleDb {

// Whether Handle still carries a protocol: the one test by which a handle
// that went away is told from a live one. Only the firmware's refusal of
// the handle means Gone; a failure to answer (out of memory) proves
// nothing, and a handle must not lose its number over it.
enum class Liveness { Alive, Gone, Unknown };
Liveness HandleLiveness(EFI_HANDLE Handle);

// Every handle, in the firmware's order (a new pool array).
EFI_STATUS ListAllHandles(UINTN &Count, EFI_HANDLE *&Handles);

}  // namespace HandleDb
