// What the sources of the base library share and do not publish.
#pragma once

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

// A constraint of a bounded routine: a failure is an assertion with the
// condition's own text, and the routine returns Status before it has
// written anything. The text is given apart from the condition because a few
// conditions print differently from how they are computed here.
#define SAFE_STRING_CHECK(Condition, Text, Status)    \
  do {                                                \
    if (!(Condition)) {                               \
      DebugAssertFail(__FILE__, __LINE__, Text);      \
      return (Status);                                \
    }                                                 \
  } while (FALSE)

// The same for conditions that print as written.
#define SAFE_STRING_CONSTRAINT_CHECK(Expression, Status) \
  SAFE_STRING_CHECK(Expression, "(" #Expression ")", Status)

// One unit of a wide string. A misaligned string is an assertion that the
// routines then carry on from, so their reads and writes go through byte
// copies, which are single moves on x86 and well defined at any address.
inline CHAR16 WideAt(const CHAR16 *String, UINTN Index) {
  CHAR16 Unit;
  __builtin_memcpy(&Unit, (const UINT8 *)String + Index * sizeof(CHAR16), sizeof(Unit));
  return Unit;
}

inline void WideStore(CHAR16 *String, UINTN Index, CHAR16 Unit) {
  __builtin_memcpy((UINT8 *)String + Index * sizeof(CHAR16), &Unit, sizeof(Unit));
}
