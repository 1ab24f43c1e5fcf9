// The dependency-expression evaluator of the early-phase core: a pure
// function of the expression's bytes and a question about installed PPIs,
// which the dispatcher asks of its PPI database.
#pragma once

#include <Uefi.h>
#include <Pi/PiDependency.h>

// TRUE when a PPI with this GUID is installed (instance 0). Guid may be
// unaligned: it points into the expression.
typedef BOOLEAN (*PEI_DEPEX_PPI_PRESENT)(VOID *Context, const EFI_GUID *Guid);

#define PEI_DEPEX_STACK_SIZE 64

// Evaluates Size bytes of a dependency expression. A malformed expression
// (unknown opcode, short or full stack, no END within Size) is FALSE.
BOOLEAN DepexSatisfied(const VOID *Expression, UINTN Size, PEI_DEPEX_PPI_PRESENT PpiPresent, VOID *Context);
