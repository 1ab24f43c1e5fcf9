// Setting up the handlers: the per-vector records, the handler data, the
// stubs' target addresses and the gates of the live IDT.
#include <Library/BaseMemoryLib.h>
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>

namespace {

void PatchTarget(UINTN Stub, UINTN Target) {
#if defined(__x86_64__)
  UINT64 Value = Target;
#else
  UINT32 Value = (UINT32)Target;
#endif
  MemCopy((VOID *)(Stub + EXCEPTION_STUB_TARGET_OFFSET), &Value, sizeof(Value));
}

}  // namespace

VOID ExceptionJumpStub(UINT8 Stub[EXCEPTION_STUB_COPY_SIZE], UINTN Target) {
#if defined(__x86_64__)
  // jmp *0(%rip), followed by the target
  const UINT8 Jump[] = {0xFF, 0x25, 0, 0, 0, 0};
  UINT64 Value = Target;
#else
  // push $target; ret
  const UINT8 Jump[] = {0x68};
  UINT32 Value = (UINT32)Target;
#endif
  MemCopy(Stub, Jump, sizeof(Jump));
  MemCopy(Stub + sizeof(Jump), &Value, sizeof(Value));
#if !defined(__x86_64__)
  Stub[sizeof(Jump) + sizeof(Value)] = 0xC3;
#endif
}

UINTN ExceptionStubsAttach(const IA32_DESCRIPTOR *Idtr, EXCEPTION_HANDLER_DATA *Data,
                           EXCEPTION0_STUB_HEADER *Stub0) {
  EXCEPTION_STUB_TEMPLATE_MAP Map;
  ExceptionStubTemplates(&Map);
  UINT32 Attributes[EXCEPTION_VECTOR_COUNT];
  UINTN Previous[EXCEPTION_VECTOR_COUNT] = {};
  for (UINTN V = 0; V < EXCEPTION_VECTOR_COUNT; V++) {
    Attributes[V] = Data->ReservedVectors[V].Attribute;
  }
  UINTN Slots = ExceptionInstallGates((EXCEPTION_GATE *)Idtr->Base, Idtr->Limit, ExceptionCurrentCs(),
                                      Map.ExceptionStart, Map.ExceptionStubHeaderSize, Attributes, Previous);
  for (UINTN V = 0; V < Slots; V++) {
    // A second IDT (another processor's) already leads to the stubs: the
    // previous handler is the one the first IDT had.
    if ((Attributes[V] == EXCEPTION_HANDOFF_HOOK_BEFORE || Attributes[V] == EXCEPTION_HANDOFF_HOOK_AFTER) &&
        Data->ReservedVectors[V].OldHandler == ~(UINTN)0) {
      Data->ReservedVectors[V].OldHandler = Previous[V];
    }
  }
  // Entry 0 leads to the copy that carries the data pointer. An IDT too
  // small for one gate gets nothing, not a gate past its end.
  if (Slots > 0) {
    EXCEPTION_GATE *Gates = (EXCEPTION_GATE *)Idtr->Base;
    UINTN Target = (UINTN)Stub0->Stub;
    Gates[0].OffsetLow = (UINT16)Target;
    Gates[0].OffsetHigh = (UINT16)(Target >> 16);
#if defined(__x86_64__)
    Gates[0].OffsetUpper = (UINT32)(Target >> 32);
#endif
  }
  return Slots;
}

EFI_STATUS InstallExceptionStubs(const EXCEPTION_VECTOR_HANDOFF *HandoffTable) {
  // Every attribute is checked before anything is taken or changed.
  UINT32 Attributes[EXCEPTION_VECTOR_COUNT];
  EFI_STATUS Status = ExceptionHandoffAttributes(HandoffTable, EXCEPTION_HANDOFF_MAX_ENTRIES, Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Reserved = (RESERVED_VECTOR_DATA *)EarlyAllocatePool(sizeof(RESERVED_VECTOR_DATA) * EXCEPTION_VECTOR_COUNT);
  ASSERT_TEXT(Reserved != nullptr, "ReservedVectors != ((void *) 0)");
  auto *Data = (EXCEPTION_HANDLER_DATA *)EarlyAllocatePool(sizeof(EXCEPTION_HANDLER_DATA));
  ASSERT_TEXT(Data != nullptr, "ExceptionHandlerData != ((void *) 0)");
  auto *Stub0 = (EXCEPTION0_STUB_HEADER *)EarlyAllocatePool(sizeof(EXCEPTION0_STUB_HEADER));
  ASSERT_TEXT(Stub0 != nullptr, "Exception0StubHeader != ((void *) 0)");
  if (Reserved == nullptr || Data == nullptr || Stub0 == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  LockInit(&Data->DisplayLock);
  MemFill(Reserved, sizeof(RESERVED_VECTOR_DATA) * EXCEPTION_VECTOR_COUNT, 0xFF);
  Data->ReservedVectors = Reserved;
  Data->ExternalHandlers = nullptr;

  EXCEPTION_STUB_TEMPLATE_MAP Map;
  ExceptionStubTemplates(&Map);
  ASSERT_TEXT(Map.ExceptionStubHeaderSize <= EXCEPTION_STUB_COPY_SIZE, "TemplateMap.ExceptionStubHeaderSize <= 16");
  for (UINTN V = 0; V < EXCEPTION_VECTOR_COUNT; V++) {
    PatchTarget(Map.ExceptionStart + V * Map.ExceptionStubHeaderSize, Map.CommonEntry);
    RESERVED_VECTOR_DATA &R = Reserved[V];
    R.Attribute = Attributes[V];
    if (R.Attribute == EXCEPTION_HANDOFF_HOOK_AFTER) {
      LockInit(&R.Lock);
      MemCopy(R.HookAfterStub, (const VOID *)Map.HookAfterStubHeaderStart, Map.ExceptionStubHeaderSize);
      R.HookAfterStub[EXCEPTION_STUB_VECTOR_OFFSET] = (UINT8)V;
      PatchTarget((UINTN)R.HookAfterStub, Map.HookAfterEntry);
    }
  }
  IA32_DESCRIPTOR Idtr;
  AsmReadIdtr(&Idtr);
  MemFill(Stub0->Stub, sizeof(Stub0->Stub), 0xCC);
  if (Attributes[0] == EXCEPTION_HANDOFF_HOOK && Idtr.Limit + 1 >= sizeof(EXCEPTION_GATE)) {
    // A kept vector 0 still has to lead to its handler although entry 0
    // now carries the data pointer: the copy jumps there, every register
    // and the frame untouched.
    ExceptionJumpStub(Stub0->Stub, ExceptionGateTarget((const EXCEPTION_GATE *)Idtr.Base));
  } else {
    MemCopy(Stub0->Stub, (const VOID *)Map.ExceptionStart, Map.ExceptionStubHeaderSize);
  }
  Stub0->Data = Data;

  Data->IdtSlots = ExceptionStubsAttach(&Idtr, Data, Stub0);
  return EFI_SUCCESS;
}

EXCEPTION_HANDLER_DATA *ExceptionHandlerDataOfIdt(VOID) {
  IA32_DESCRIPTOR Idtr;
  AsmReadIdtr(&Idtr);
  UINTN Target = ExceptionGateTarget((const EXCEPTION_GATE *)Idtr.Base);
  return ((const EXCEPTION0_STUB_HEADER *)Target)->Data;
}

const EXCEPTION_VECTOR_HANDOFF *ExceptionHandoffTable(VOID) {
  static const EFI_GUID kHandoffPpi = EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID;
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  EFI_PEI_VECTOR_HANDOFF_INFO_PPI *Ppi = nullptr;
  if (Services == nullptr ||
      EFI_ERROR((*Services)->LocatePpi(Services, &kHandoffPpi, 0, nullptr, (VOID **)&Ppi)) || Ppi == nullptr) {
    return nullptr;
  }
  return Ppi->Info;
}
