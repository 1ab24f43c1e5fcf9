// The pci command's pieces: the class-code text tree and the explanation.
#pragma once

#include <Uefi.h>

#include "PciWalk.h"

typedef struct PCI_CLASS_TEXT_NODE {
  UINT8 Code;
  const CHAR16 *Text;
  const struct PCI_CLASS_TEXT_NODE *Next;
} PCI_CLASS_TEXT_NODE;

// Prints "base - sub - interface" (or "base - sub") for the class code
// bytes (interface, subclass, base class); "UNDEFINED" for a level not in
// the tree and every level below it.
VOID PciClassText(const UINT8 ClassCode[3], BOOLEAN IncludeInterface);

// Where the explanation and the class texts go: the shell's output, or a
// sink a test gives (for the text and for each hex dump's bytes); NULL
// puts the shell back.
typedef VOID (*PCI_TEXT_SINK)(const CHAR16 *Format, VA_LIST Marker);
typedef VOID (*PCI_DUMP_SINK)(UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *Data);
VOID PciSetSinks(PCI_TEXT_SINK Text, PCI_DUMP_SINK Dump);
VOID EFIAPI PciSay(const CHAR16 *Format, ...);
VOID PciDump(UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *Data);

// The field-by-field reading of a function's configuration: Space holds
// 4096 bytes (the 256-byte header, then the extended space when
// ExtendedRead). ExtCapId 0xFFFF explains every extended capability.
VOID PciExplain(const UINT8 *Space, BOOLEAN ExtendedRead, UINT16 ExtCapId);
