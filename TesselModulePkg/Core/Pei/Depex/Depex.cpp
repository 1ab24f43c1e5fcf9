// Dependency expressions. Operands stay lazy: a PUSH is only looked up when an
// operator or END needs its value, so AND/OR short-circuit on the entry below.
#include "PeiDepex.h"

#include <Library/DebugLib.h>

namespace {

struct DepexEntry {
  BOOLEAN Result;
  const EFI_GUID *Operand; // NULL once the entry holds a fixed value
};

BOOLEAN DepexOperandValue(DepexEntry *Entry, PEI_DEPEX_PPI_PRESENT PpiPresent, VOID *Context) {
  if (Entry->Operand != NULL) {
    Entry->Result = PpiPresent(Context, Entry->Operand) ? TRUE : FALSE;
    Entry->Operand = NULL;
  }
  return Entry->Result;
}

// The trace of a failed evaluation, which ends it.
BOOLEAN DepexFails(const CHAR8 *Why) {
  DEBUG((DEBUG_DISPATCH, "  RESULT = FALSE (%a)\n", Why));
  return FALSE;
}

} // namespace

BOOLEAN DepexSatisfied(const VOID *Expression, UINTN Size, PEI_DEPEX_PPI_PRESENT PpiPresent, VOID *Context) {
  if (Expression == NULL || PpiPresent == NULL) {
    return FALSE;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Expression);
  DepexEntry Stack[PEI_DEPEX_STACK_SIZE];
  UINTN Depth = 0;
  // Every opcode consumes at least one byte, so the walk ends within Size.
  for (UINTN Offset = 0; Offset < Size;) {
    UINT8 Op = Bytes[Offset];
    switch (Op) {
    case EFI_DEP_PUSH:
      if (Size - Offset < EFI_DEP_PUSH_SIZE) {
        return DepexFails("Invalid opcode");
      }
      if (Depth == PEI_DEPEX_STACK_SIZE) {
        return DepexFails("Underflow Error");
      }
      // The GUID lies at any alignment inside the section; the lookup
      // compares it byte by byte.
      Stack[Depth++] = {FALSE, reinterpret_cast<const EFI_GUID *>(Bytes + Offset + 1)};
      Offset += EFI_DEP_PUSH_SIZE;
      continue;
    case EFI_DEP_AND:
    case EFI_DEP_OR: {
      DEBUG((DEBUG_DISPATCH, Op == EFI_DEP_AND ? "  AND\n" : "  OR\n"));
      if (Depth < 2) {
        return DepexFails("Underflow Error");
      }
      BOOLEAN Top = DepexOperandValue(&Stack[--Depth], PpiPresent, Context);
      if (Op == EFI_DEP_AND && !Top) {
        Stack[Depth - 1] = {FALSE, NULL};
      } else if (Op == EFI_DEP_OR && Top) {
        Stack[Depth - 1] = {TRUE, NULL};
      }
      break;
    }
    case EFI_DEP_NOT:
      DEBUG((DEBUG_DISPATCH, "  NOT\n"));
      if (Depth < 1) {
        return DepexFails("Underflow Error");
      }
      Stack[Depth - 1] = {DepexOperandValue(&Stack[Depth - 1], PpiPresent, Context) ? FALSE : TRUE, NULL};
      break;
    case EFI_DEP_TRUE:
    case EFI_DEP_FALSE:
      DEBUG((DEBUG_DISPATCH, Op == EFI_DEP_TRUE ? "  TRUE\n" : "  FALSE\n"));
      if (Depth == PEI_DEPEX_STACK_SIZE) {
        return DepexFails("Underflow Error");
      }
      Stack[Depth++] = {Op == EFI_DEP_TRUE ? TRUE : FALSE, NULL};
      break;
    case EFI_DEP_END: {
      DEBUG((DEBUG_DISPATCH, "  END\n"));
      if (Depth != 1) {
        return DepexFails("Underflow Error");
      }
      BOOLEAN Result = DepexOperandValue(&Stack[0], PpiPresent, Context);
      DEBUG((DEBUG_DISPATCH, "  RESULT = %a\n", Result ? "TRUE" : "FALSE"));
      return Result;
    }
    default:
      return DepexFails("Invalid opcode");
    }
    Offset++;
  }
  // Ran off the section without END.
  return DepexFails("Invalid opcode");
}
