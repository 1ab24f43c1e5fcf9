// Strings, linked lists, unaligned access and text parsing: the part of the
// base library that every deliverable links, in every build.
//
// Wide strings are UCS-2 (CHAR16), 2-byte aligned and NUL-terminated; ASCII
// strings are CHAR8. Neither may hold more than 1,000,000 characters before
// its terminator. Sizes are in bytes and count the terminator; lengths are
// in characters and do not. Caller errors are assertions; the bounded
// routines also return a status and leave their destination untouched, so a
// caller that survives the assertion (under a debugger) sees the failure.
#pragma once

#include <Uefi/UefiBaseType.h>

// ---------------------------------------------------------------------------
// Build-time limits
// ---------------------------------------------------------------------------
// The names are the ones the assertion texts print.
inline constexpr UINTN _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength = 1000000;
inline constexpr UINTN _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength = 1000000;
inline constexpr UINTN PcdMaximumUnicodeStringLength = _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength;
inline constexpr UINTN PcdMaximumAsciiStringLength = _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength;

// ---------------------------------------------------------------------------
// Unbounded wide and ASCII strings
// ---------------------------------------------------------------------------
// Every character past the limit is an assertion; counting goes on. NULL is
// an assertion and counts as length 0.
UINTN StrLen(const CHAR16 *String);
// 2 * (StrLen + 1).
UINTN StrSize(const CHAR16 *String);
// 0 when equal, else the first differing units subtracted as unsigned
// 16-bit values.
INTN StrCompare(const CHAR16 *FirstString, const CHAR16 *SecondString);
// StrCompare over at most Length characters; 0 for Length 0 without any
// check of the strings.
INTN StrCompareN(const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length);
// The name the early-phase and driver modules use for StrCompareN.
INTN InternalStrCompareN(const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length);
// The first occurrence of SearchString inside String, String itself for an
// empty SearchString, NULL when there is none.
CHAR16 *StrStr(const CHAR16 *String, const CHAR16 *SearchString);

UINTN AsciiStrLength(const CHAR8 *String);
UINTN AsciiStrSize(const CHAR8 *String);
// Bytes compare as signed 8-bit values (CHAR8), so 0x80 and above order
// before every 7-bit character.
INTN AsciiStrCompareN(const CHAR8 *FirstString, const CHAR8 *SecondString, UINTN Length);
// AsciiStrCompareN without a length bound.
INTN AsciiStrCompare(const CHAR8 *FirstString, const CHAR8 *SecondString);

// ---------------------------------------------------------------------------
// Bounded strings
// ---------------------------------------------------------------------------
// The index of the first NUL among the first MaxSize characters, MaxSize when
// there is none, 0 for NULL or MaxSize 0. Never reads past MaxSize.
UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize);
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize);

// DestMax is the capacity of Destination in characters, terminator included.
// Failures, checked in this order, each also an assertion:
//   RETURN_INVALID_PARAMETER  NULL pointer, DestMax 0 or above the limit,
//                             Length above the limit (the N forms)
//   RETURN_BAD_BUFFER_SIZE    append to a Destination with no NUL in DestMax
//   RETURN_BUFFER_TOO_SMALL   the result and its NUL do not fit
//   RETURN_ACCESS_DENIED      source and destination ranges overlap
// Destination is written only on success, and always NUL-terminated then.
RETURN_STATUS StrCopyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
RETURN_STATUS StrnCopyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
RETURN_STATUS StrAppendS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
RETURN_STATUS StrnAppendS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
// Widens each byte of Source into one CHAR16 of Destination; the checks of
// StrCopyS.
RETURN_STATUS AsciiStrWidenS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax);

// TRUE when the wide ranges [Destination, +DestMax) and [Source, +SourceCount)
// do not overlap; equal start addresses always overlap.
BOOLEAN InternalSafeStringNoStrOverlap(const CHAR16 *Destination, UINTN DestMax,
                                       const CHAR16 *Source, UINTN SourceCount);
// TRUE when the byte ranges [Base1, +Size1) and [Base2, +Size2) overlap.
BOOLEAN InternalSafeStringIsOverlap(const VOID *Base1, UINTN Size1, const VOID *Base2, UINTN Size2);

// ---------------------------------------------------------------------------
// Doubly linked circular lists
// ---------------------------------------------------------------------------
// A head link embedded in the owner plus one link embedded in each member;
// an empty list is a head whose links point to itself. Every operation but
// InitEmptyList first walks the whole list and asserts that it returns to
// the head within 999,999 steps: a list holds at most 999,998 members.
typedef struct _LIST_LINK LIST_LINK;
struct _LIST_LINK {
  LIST_LINK *ForwardLink;
  LIST_LINK *BackLink;
};
EFI_SIZE(LIST_LINK, 16, 8);
EFI_LAYOUT(LIST_LINK, BackLink, 8, 4);

// A head that is empty from the start, for static lists.
#define INITIALIZE_LIST_HEAD_VARIABLE(ListHead) { &(ListHead), &(ListHead) }

LIST_LINK *InitEmptyList(LIST_LINK *ListHead);
BOOLEAN InternalBaseLibIsListValid(const LIST_LINK *List);
BOOLEAN IsListEmpty(const LIST_LINK *ListHead);
// The head itself for an empty list, so a loop from GetFirstNode until
// NodeIsListHead runs zero times.
LIST_LINK *GetFirstNode(const LIST_LINK *List);
LIST_LINK *GetNodeAfter(const LIST_LINK *List, const LIST_LINK *Node);
LIST_LINK *GetNodeBefore(const LIST_LINK *List, const LIST_LINK *Node);
BOOLEAN NodeIsListHead(const LIST_LINK *List, const LIST_LINK *Node);
// Links Entry at the tail (in front of ListHead); returns ListHead.
LIST_LINK *LinkAtListBack(LIST_LINK *ListHead, LIST_LINK *Entry);
// Links Entry right after ListHead; returns ListHead.
LIST_LINK *LinkAtListFront(LIST_LINK *ListHead, LIST_LINK *Entry);
// Joins Entry's neighbours and returns the link that followed Entry. Entry's
// own links are left stale: read the follower before freeing the record.
LIST_LINK *UnlinkListEntry(const LIST_LINK *Entry);
// Swaps two members of one list (nothing for one entry); returns SecondEntry.
LIST_LINK *ExchangeListNodes(LIST_LINK *FirstEntry, LIST_LINK *SecondEntry);

// ---------------------------------------------------------------------------
// Unaligned little-endian access, byte order and GUIDs
// ---------------------------------------------------------------------------
// A NULL Buffer is an assertion; loads then give 0 and stores write nothing.
UINT16 LoadUnaligned16(const VOID *Buffer);
UINT32 LoadUnaligned32(const VOID *Buffer);
UINT64 LoadUnaligned64(const VOID *Buffer);
// Write Value at Buffer and return it.
UINT16 StoreUnaligned16(VOID *Buffer, UINT16 Value);
UINT32 StoreUnaligned32(VOID *Buffer, UINT32 Value);
UINT64 StoreUnaligned64(VOID *Buffer, UINT64 Value);

// The same without the NULL assertion, for the network library, whose
// callers have already checked their buffers.
UINT16 LoadUnaligned16Unchecked(const VOID *Buffer);
UINT32 LoadUnaligned32Unchecked(const VOID *Buffer);
UINT64 LoadUnaligned64Unchecked(const VOID *Buffer);
UINT16 StoreUnaligned16Unchecked(VOID *Buffer, UINT16 Value);
UINT32 StoreUnaligned32Unchecked(VOID *Buffer, UINT32 Value);
UINT64 StoreUnaligned64Unchecked(VOID *Buffer, UINT64 Value);
GUID *GuidCopyUnchecked(GUID *Destination, const GUID *Source);

UINT16 ByteSwap16(UINT16 Value);
UINT32 ByteSwap32(UINT32 Value);
UINT64 ByteSwap64(UINT64 Value);

// GUIDs may sit at any address: both compare and copy as two unaligned
// 64-bit halves.
BOOLEAN CompareGuid(const GUID *Guid1, const GUID *Guid2);
GUID *GuidCopy(GUID *Destination, const GUID *Source);

// ---------------------------------------------------------------------------
// Text to numbers and addresses (strict forms)
// ---------------------------------------------------------------------------
BOOLEAN IsHexDigitChar(CHAR16 Char);
// 0..15 for a hexadecimal digit (either case); 0 for any other character.
UINTN HexCharValue(CHAR16 Char);

// Skips blanks, tabs and leading '0's, then reads decimal digits. Success
// also when no digit follows (Data 0). RETURN_UNSUPPORTED on overflow, with
// Data all ones and *EndPointer at the digit that overflowed. EndPointer may
// be NULL; otherwise it is set to the first character not used.
RETURN_STATUS StrParseDecimal(const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data);
// As StrParseDecimal in base 16; an 'x' or 'X' is skipped only right after a
// '0'. EndPointer is not written.
RETURN_STATUS StrParseHex64(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data);
// Length (even) hexadecimal characters into Length / 2 bytes, first character
// in the high nibble. RETURN_UNSUPPORTED, before anything is written, when one
// of them is not a hexadecimal digit; the check stops at the first such
// character, so the parse never reads past the end of the string.
RETURN_STATUS StrParseHexBytes(const CHAR16 *String, UINTN Length, UINT8 *Buffer, UINTN MaxBufferSize);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"; text after it is not examined.
// RETURN_UNSUPPORTED, Guid untouched, on any other form.
RETURN_STATUS StrParseGuid(const CHAR16 *String, GUID *Guid);
// "a.b.c.d" with an optional "/prefix" (validated, not returned); the whole
// string must be used. RETURN_INVALID_PARAMETER, Address untouched, otherwise.
RETURN_STATUS StrParseIpv4(const CHAR16 *String, EFI_IPv4_ADDRESS *Address);
// Groups of up to four hexadecimal digits, one "::" at most, an optional
// "/prefix" up to 128; the whole string must be used.
RETURN_STATUS StrParseIpv6(const CHAR16 *String, EFI_IPv6_ADDRESS *Address);
