// Which vectors get this library's stubs, and the gates that point at them.
#include <Library/CpuExceptionHandlerLib.h>

EFI_STATUS ExceptionHandoffAttributes(const EXCEPTION_VECTOR_HANDOFF *Table, UINTN MaxEntries,
                                      UINT32 Attributes[EXCEPTION_VECTOR_COUNT]) {
  UINT32 Planned[EXCEPTION_VECTOR_COUNT];
  for (UINT32 &A : Planned) {
    A = EXCEPTION_HANDOFF_NONE;
  }
  if (Table != nullptr) {
    // The whole table is checked before anything is applied.
    for (UINTN I = 0; I < MaxEntries && Table[I].Attribute != EXCEPTION_HANDOFF_END; I++) {
      if (Table[I].Attribute > EXCEPTION_HANDOFF_HOOK_AFTER) {
        return EFI_INVALID_PARAMETER;
      }
      if (Table[I].VectorNumber < EXCEPTION_VECTOR_COUNT) {
        Planned[Table[I].VectorNumber] = Table[I].Attribute;
      }
    }
  }
  for (UINTN V = 0; V < EXCEPTION_VECTOR_COUNT; V++) {
    Attributes[V] = Planned[V];
  }
  return EFI_SUCCESS;
}

UINTN ExceptionGateTarget(const EXCEPTION_GATE *Gate) {
  UINTN Target = (UINTN)Gate->OffsetLow | ((UINTN)Gate->OffsetHigh << 16);
#if defined(__x86_64__)
  Target |= (UINTN)Gate->OffsetUpper << 32;
#endif
  return Target;
}

namespace {
void PointGate(EXCEPTION_GATE *Gate, UINTN Target) {
  Gate->OffsetLow = (UINT16)Target;
  Gate->OffsetHigh = (UINT16)(Target >> 16);
#if defined(__x86_64__)
  Gate->OffsetUpper = (UINT32)(Target >> 32);
  Gate->Reserved1 = 0;
#endif
  Gate->Reserved0 = 0;
  Gate->GateType = EXCEPTION_GATE_INTERRUPT;
}
}  // namespace

UINTN ExceptionInstallGates(EXCEPTION_GATE *Gates, UINT16 Limit, UINT16 Cs, UINTN FirstStub, UINTN StubSize,
                            const UINT32 Attributes[EXCEPTION_VECTOR_COUNT],
                            UINTN PreviousHandlers[EXCEPTION_VECTOR_COUNT]) {
  // The gate count follows this build's gate size, so a 32-bit IDT of 16
  // gates is not taken for one of 8.
  UINTN Slots = ((UINTN)Limit + 1) / sizeof(EXCEPTION_GATE);
  if (Slots > EXCEPTION_VECTOR_COUNT) {
    Slots = EXCEPTION_VECTOR_COUNT;
  }
  for (UINTN V = 0; V < Slots; V++) {
    // Every slot takes this phase's code segment, a kept one too; of a
    // kept slot only the handler is left as it was.
    Gates[V].Selector = Cs;
    if (Attributes[V] == EXCEPTION_HANDOFF_HOOK) {
      continue;
    }
    if (Attributes[V] == EXCEPTION_HANDOFF_HOOK_BEFORE || Attributes[V] == EXCEPTION_HANDOFF_HOOK_AFTER) {
      PreviousHandlers[V] = ExceptionGateTarget(&Gates[V]);
    }
    PointGate(&Gates[V], FirstStub + V * StubSize);
  }
  return Slots;
}
