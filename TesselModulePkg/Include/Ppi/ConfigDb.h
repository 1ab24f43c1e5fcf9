// The early phase's configuration database PPIs: the tree's full one (by
// token number and by GUID), the PI one (by GUID), and the two information
// PPIs. The driver phase's protocols have the same member lists.
#pragma once

#include <Uefi.h>
#include <Guid/ConfigDbImage.h>

// These expand to brace initialisers, so they can initialise an EFI_GUID object but cannot be
// passed where a const EFI_GUID pointer is wanted.
#define PCD_FULL_PPI_GUID {0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}}
#define EFI_PEI_PCD_PPI_GUID {0x01F34D25, 0x4DE2, 0x23AD, {0x3F, 0xF3, 0x36, 0x35, 0x3F, 0xF3, 0x23, 0xF1}}
#define GET_PCD_INFO_FULL_PPI_GUID {0x4D8B155B, 0xC059, 0x4C8F, {0x89, 0x26, 0x06, 0xFD, 0x43, 0x31, 0xDB, 0x8A}}
#define EFI_GET_PCD_INFO_PPI_GUID {0xA60C6B59, 0xE459, 0x425D, {0x9C, 0x69, 0x0B, 0xCC, 0x9C, 0xB2, 0x7D, 0x81}}

// Told of a set before the value changes: (Guid or NULL, the ex token
// number with a GUID else the token number, the new data, its size).
typedef VOID(EFIAPI *PCD_PPI_CALLBACK)(const EFI_GUID *CallBackGuid, UINTN CallBackToken, VOID *TokenData,
                                       UINTN TokenDataSize);

typedef VOID(EFIAPI *PCD_SET_SKU)(UINTN SkuId);
typedef UINT8(EFIAPI *PCD_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_GET64)(UINTN TokenNumber);
// Carries no length, so a caller that needs one asks PCD_GET_SIZE for the same token.
typedef VOID *(EFIAPI *PCD_GET_PTR)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_GET_BOOL)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_GET_SIZE)(UINTN TokenNumber);
// The Ex forms need both arguments to name a token: the same ExTokenNumber under two GUIDs can be
// two different tokens.
typedef UINT8(EFIAPI *PCD_GET_EX8)(const EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINT16(EFIAPI *PCD_GET_EX16)(const EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINT32(EFIAPI *PCD_GET_EX32)(const EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINT64(EFIAPI *PCD_GET_EX64)(const EFI_GUID *Guid, UINTN ExTokenNumber);
typedef VOID *(EFIAPI *PCD_GET_EX_PTR)(const EFI_GUID *Guid, UINTN ExTokenNumber);
typedef BOOLEAN(EFIAPI *PCD_GET_EX_BOOL)(const EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINTN(EFIAPI *PCD_GET_EX_SIZE)(const EFI_GUID *Guid, UINTN ExTokenNumber);
// Setters can report failure through EFI_STATUS. The getters above return the value itself and
// have no room for an error.
typedef EFI_STATUS(EFIAPI *PCD_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET64)(UINTN TokenNumber, UINT64 Value);
// The size goes by pointer so that the callee can hand a size back, the same in-and-out shape as
// SetPointerSize in ConfigDbTables.cpp.
typedef EFI_STATUS(EFIAPI *PCD_SET_PTR)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_SET_BOOL)(UINTN TokenNumber, BOOLEAN Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX8)(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX16)(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX32)(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX64)(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_PTR)(const EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer,
                                           VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_BOOL)(const EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value);
typedef EFI_STATUS(EFIAPI *PCD_CALLBACK_ON_SET)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                PCD_PPI_CALLBACK CallBackFunction);
// Registration returns no handle, so a callback is identified by the same three arguments that
// registered it.
typedef EFI_STATUS(EFIAPI *PCD_CANCEL_CALLBACK)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                PCD_PPI_CALLBACK CallBackFunction);
// TokenNumber is a cursor, read and then replaced. ConfigDbExMapNext shows the protocol: 0 asks
// for the first token, and 0 comes back with EFI_NOT_FOUND after the last.
typedef EFI_STATUS(EFIAPI *PCD_GET_NEXT_TOKEN)(const EFI_GUID *Guid, UINTN *TokenNumber);
// The cursor here is the GUID pointer itself, hence the double indirection: the callee replaces
// the pointer, not the GUID it points at.
typedef EFI_STATUS(EFIAPI *PCD_GET_NEXT_TOKEN_SPACE)(const EFI_GUID **Guid);

// Callers reach members by offset, so the order is a binary contract. Get8Ex is the ninth pointer,
// at byte 64 with 8-byte pointers; a member inserted before it would send separately built callers
// to the wrong function.
typedef struct {
  PCD_SET_SKU SetSku;
  PCD_GET8 Get8;
  PCD_GET16 Get16;
  PCD_GET32 Get32;
  PCD_GET64 Get64;
  PCD_GET_PTR GetPtr;
  PCD_GET_BOOL GetBool;
  PCD_GET_SIZE GetSize;
  PCD_GET_EX8 Get8Ex;
  PCD_GET_EX16 Get16Ex;
  PCD_GET_EX32 Get32Ex;
  PCD_GET_EX64 Get64Ex;
  PCD_GET_EX_PTR GetPtrEx;
  PCD_GET_EX_BOOL GetBoolEx;
  PCD_GET_EX_SIZE GetSizeEx;
  PCD_SET8 Set8;
  PCD_SET16 Set16;
  PCD_SET32 Set32;
  PCD_SET64 Set64;
  PCD_SET_PTR SetPtr;
  PCD_SET_BOOL SetBool;
  PCD_SET_EX8 Set8Ex;
  PCD_SET_EX16 Set16Ex;
  PCD_SET_EX32 Set32Ex;
  PCD_SET_EX64 Set64Ex;
  PCD_SET_EX_PTR SetPtrEx;
  PCD_SET_EX_BOOL SetBoolEx;
  PCD_CALLBACK_ON_SET CallbackOnSet;
  PCD_CANCEL_CALLBACK CancelCallback;
  PCD_GET_NEXT_TOKEN GetNextToken;
  PCD_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
} PCD_FULL_PPI;
// Catches a member added or dropped, but not two members swapped, since the size stays the same.
static_assert(sizeof(PCD_FULL_PPI) == 31 * sizeof(VOID *));

// The PI PPI: every member by (GUID, token number).
typedef struct {
  PCD_SET_SKU SetSku;
  // Same member name as in PCD_FULL_PPI but another signature, (GUID, number) instead of (number),
  // so a pointer to one table must not be cast to the other. A function that fits Get8Ex there
  // fits here.
  PCD_GET_EX8 Get8;
  PCD_GET_EX16 Get16;
  PCD_GET_EX32 Get32;
  PCD_GET_EX64 Get64;
  PCD_GET_EX_PTR GetPtr;
  PCD_GET_EX_BOOL GetBool;
  PCD_GET_EX_SIZE GetSize;
  PCD_SET_EX8 Set8;
  PCD_SET_EX16 Set16;
  PCD_SET_EX32 Set32;
  PCD_SET_EX64 Set64;
  PCD_SET_EX_PTR SetPtr;
  PCD_SET_EX_BOOL SetBool;
  // These last four share their types with PCD_FULL_PPI, so one function can fill the member in
  // both tables.
  PCD_CALLBACK_ON_SET CallbackOnSet;
  PCD_CANCEL_CALLBACK CancelCallback;
  PCD_GET_NEXT_TOKEN GetNextToken;
  PCD_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
} EFI_PEI_PCD_PPI;
static_assert(sizeof(EFI_PEI_PCD_PPI) == 18 * sizeof(VOID *));

typedef EFI_STATUS(EFIAPI *GET_PCD_INFO_BY_TOKEN)(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
typedef EFI_STATUS(EFIAPI *GET_PCD_INFO_BY_GUID)(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
typedef UINTN(EFIAPI *GET_PCD_SKU)(VOID);

// GetInfo takes a bare token number here, while the member of that name in EFI_GET_PCD_INFO_PPI
// takes a GUID first and matches GetInfoEx.
typedef struct {
  GET_PCD_INFO_BY_TOKEN GetInfo;
  GET_PCD_INFO_BY_GUID GetInfoEx;
  GET_PCD_SKU GetSku;
} GET_PCD_INFO_FULL_PPI;

typedef struct {
  GET_PCD_INFO_BY_GUID GetInfo;
  GET_PCD_SKU GetSku;
} EFI_GET_PCD_INFO_PPI;
