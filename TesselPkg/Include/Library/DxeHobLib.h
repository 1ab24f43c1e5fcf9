// The HOB list as a driver-phase image sees it: the list the early phase
// handed over, published as a configuration table.
#pragma once

#include <Uefi.h>
#include <Pi/PiHob.h>

// The first HOB, from the HOB-list configuration table, looked up once. A
// missing table is an assertion, and NULL is then returned.
VOID *HobListHead(VOID);

// The data of the first GUID HOB named Name at or after Start (a HOB of
// the list), and its byte count; NULL at the end HOB, or at a HOB whose
// length would not move the walk on.
VOID *DxeNextGuidHob(const EFI_GUID *Name, const VOID *Start, UINTN *DataSize, const VOID **Next);

// Forgets the list looked up (for tests that install another).
VOID DxeHobLibReset(VOID);
