// memcpy, memmove, memset and memcmp for freestanding images: the compiler
// emits calls to them for structure copies and zeroing even where the source
// never names them. Byte loops keep them small and obviously correct; the
// library's CopyMem and SetMem are the fast paths.
#include <Base.h>

extern "C" {

// The loops are kept as loops: without this, the optimiser would recognise
// them as the very routines they implement.
#define NO_IDIOM __attribute__((no_builtin))

NO_IDIOM void *memcpy(void *Destination, const void *Source, size_t Length) {
  auto *D = static_cast<volatile UINT8 *>(Destination);
  const auto *S = static_cast<const UINT8 *>(Source);
  while (Length-- != 0) {
    *D++ = *S++;
  }
  return Destination;
}

NO_IDIOM void *memmove(void *Destination, const void *Source, size_t Length) {
  auto *D = static_cast<volatile UINT8 *>(Destination);
  const auto *S = static_cast<const UINT8 *>(Source);
  if (D == S || Length == 0) {
    return Destination;
  }
  if ((UINTN)D < (UINTN)S || (UINTN)D >= (UINTN)S + Length) {
    while (Length-- != 0) {
      *D++ = *S++;
    }
  } else {
    // Overlap with the destination above the source: copy from the end.
    D += Length;
    S += Length;
    while (Length-- != 0) {
      *--D = *--S;
    }
  }
  return Destination;
}

NO_IDIOM void *memset(void *Buffer, int Value, size_t Length) {
  auto *D = static_cast<volatile UINT8 *>(Buffer);
  while (Length-- != 0) {
    *D++ = (UINT8)Value;
  }
  return Buffer;
}

NO_IDIOM int memcmp(const void *Left, const void *Right, size_t Length) {
  const auto *L = static_cast<const UINT8 *>(Left);
  const auto *R = static_cast<const UINT8 *>(Right);
  for (; Length != 0; Length--, L++, R++) {
    if (*L != *R) {
      return (int)*L - (int)*R;
    }
  }
  return 0;
}

// Referenced by objects that use floating point; its value is irrelevant.
int _fltused = 0;

// Called for a pure virtual function reached through a partly built or
// destroyed object: stop here rather than jump to garbage.
void _purecall() { __builtin_trap(); }

}  // extern "C"
