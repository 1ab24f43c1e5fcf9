// The record a for line carries in its LoopState while its loop runs: one
// pool block, the texts after the fixed part, so freeing the line (or the
// script) frees all of it.
#pragma once

#include "Level1Internal.h"

inline constexpr UINT32 kForLoopSignature = 0x73494653;  // "SFIs"

typedef struct {
  UINT32 Signature;
  INTN Current;  // range form: the value of this pass
  INTN End;      // range form: the last value, inclusive
  INTN Step;     // range form: never 0; 0 marks the set form
  CHAR16 *IndexName;    // "%a", inside the block
  CHAR16 *NextElement;  // set form: the next item of the set text; NULL for a range
  BOOLEAN DropIndexAtEnd;
  // Then the set text (set form only), then the index name.
} FOR_LOOP_STATE;

// The set text, directly after the fixed part.
inline CHAR16 *ForSetText(FOR_LOOP_STATE *State) { return reinterpret_cast<CHAR16 *>(State + 1); }

// A zeroed record holding SetText (NULL: none) and a copy of IndexName;
// NULL when the size cannot be had.
FOR_LOOP_STATE *ForLoopStateCreate(const CHAR16 *SetText, const CHAR16 *IndexName);

// Parses a range text "(start end [step])" into State. FALSE when it is
// not one. Once its ')' is found the text is cut there, in place, which is
// how the message shows it.
BOOLEAN ForRangeParse(CHAR16 *RangeText, FOR_LOOP_STATE *State);
