// Sorting in place with a caller's comparison, and the two comparisons the
// system sorts with most: device paths by their text and wide strings
// without regard to case.
#pragma once

#include <Uefi.h>

// Negative, 0 or positive as the element at Buffer1 orders before, with or
// after the one at Buffer2. It must be a consistent order.
typedef INTN(EFIAPI *SORT_COMPARE)(const VOID *Buffer1, const VOID *Buffer2);

// Sorts Count elements of ElementSize bytes at BufferToSort. Buffer is room
// for one element, used for the exchanges. Not stable; equal elements end
// up in the order that partitioning around the last element gives, and the
// stack depth stays logarithmic in Count.
VOID QuickSortRange(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction,
                    VOID *Buffer);

// Sorts an array of Count device-path pointers with DevicePathOrder.
VOID SortBuffer(VOID *BufferToSort, UINTN Count);

// Buffer1 and Buffer2 point to EFI_DEVICE_PATH_PROTOCOL pointers. A NULL
// path orders first; otherwise the paths order as their texts do, compared
// by the Unicode collation protocol.
INTN EFIAPI DevicePathOrder(const VOID *Buffer1, const VOID *Buffer2);

// Buffer1 and Buffer2 point to CHAR16 pointers; the collation protocol's
// case-insensitive comparison of the two strings.
INTN EFIAPI StrOrderNoCase(const VOID *Buffer1, const VOID *Buffer2);
