// The MTRR registers: presence, capture and write-all, the change protocol,
// and the commit of a planned range request.
#include <Library/BaseMemoryLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/MtrrLib.h>

#include "MtrrCpu.h"

namespace {

constexpr UINT32 kCpuidFeatureMtrr = BIT12;  // leaf 1, EDX
constexpr UINT64 kCapFixed = BIT8;
constexpr UINTN kCr4Pge = BIT7;

// Base and mask registers alternate, so pair 3 sits at MTRR_MSR_PHYSBASE0 + 6 and + 7.
UINT32 PhysBaseMsr(UINT32 Index) { return MTRR_MSR_PHYSBASE0 + 2 * Index; }
UINT32 PhysMaskMsr(UINT32 Index) { return MTRR_MSR_PHYSBASE0 + 2 * Index + 1; }

const CHAR8 *ShortName(UINT32 Type) {
  static const CHAR8 *const kNames[8] = {"UC", "WC", "R*", "R*", "WT", "WP", "WB", "R*"};
  // The mask keeps the index inside the table, since MtrrSetRangeType logs the caller's type
  // before the planner validates it.
  return kNames[Type & 7];
}

}  // namespace

BOOLEAN MtrrPresent(VOID) {
  UINT32 Edx = 0;
  CpuidLeaf(1, NULL, NULL, NULL, &Edx);
  if ((Edx & kCpuidFeatureMtrr) == 0) {
    return FALSE;
  }
  // Read only after the CPUID check, as this MSR exists only where MTRRs do. Both kinds are
  // required: 0x508 passes, while 0x008 has eight variable MTRRs but no fixed ones and fails.
  UINT64 Cap = MsrRead64(MTRR_MSR_CAP);
  return (Cap & 0xFF) != 0 && (Cap & kCapFixed) != 0;
}

UINT32 MtrrVariableCount(VOID) {
  UINT32 Count = (UINT32)(MsrRead64(MTRR_MSR_CAP) & 0xFF);
  ASSERT_TEXT(Count <= MTRR_VARIABLE_MAX,
              "MtrrCap.Bits.VCNT <= (sizeof (((MTRR_VARIABLE_SETTINGS *) 0)->Mtrr) / sizeof "
              "((((MTRR_VARIABLE_SETTINGS *) 0)->Mtrr)[0]))");
  // Clamped even if the assertion returns, because callers index Variables.Mtrr up to this count.
  return Count <= MTRR_VARIABLE_MAX ? Count : MTRR_VARIABLE_MAX;
}

UINT8 MtrrAddressWidth(VOID) {
  UINT32 Max = 0;
  CpuidLeaf(0x80000000, &Max, NULL, NULL, NULL);
  if (Max >= 0x80000008) {
    UINT32 Eax = 0;
    CpuidLeaf(0x80000008, &Eax, NULL, NULL, NULL);
    return (UINT8)(Eax & 0xFF);
  }
  return 36;
}

VOID MtrrCaptureAll(MTRR_STATE *State) {
  // Slots past the processor's count, or the whole state when MTRRs are absent, stay zero.
  MemZero(State, sizeof(*State));
  if (!MtrrPresent()) {
    return;
  }
  for (UINT32 I = 0; I < MTRR_FIXED_COUNT; I++) {
    State->Fixed[I] = MsrRead64(mMtrrLibFixedMtrrTable[I].Msr);
  }
  UINT32 Count = MtrrVariableCount();
  for (UINT32 I = 0; I < Count; I++) {
    State->Variables.Mtrr[I].Base = MsrRead64(PhysBaseMsr(I));
    State->Variables.Mtrr[I].Mask = MsrRead64(PhysMaskMsr(I));
  }
  State->MtrrDefType = MsrRead64(MTRR_MSR_DEF_TYPE);
}

// Opens a change that MtrrChangeEnd must close with the same Context. PGE is cleared before the
// CR3 reload so that global translations are flushed as well. Only the E bit is dropped from the
// default-type register, leaving its type and FE for the end step.
VOID MtrrChangeBegin(MTRR_CONTEXT *Context) {
  Context->InterruptsWereEnabled = InterruptsSaveAndDisable();
  MtrrCpuCachesOff();
  Context->Cr4 = MtrrCpuReadCr4();
  MtrrCpuWriteCr4(Context->Cr4 & ~kCr4Pge);
  MtrrCpuReloadCr3();
  MsrWrite64(MTRR_MSR_DEF_TYPE, MsrRead64(MTRR_MSR_DEF_TYPE) & ~(UINT64)MTRR_DEF_TYPE_E);
}

// Undoes MtrrChangeBegin with the MTRRs settled first, then translations, caches, PGE and
// interrupts. Enable turns on both E and FE, whatever they were before; otherwise the register
// stays as the caller left it.
VOID MtrrChangeEnd(MTRR_CONTEXT *Context, BOOLEAN Enable) {
  if (Enable) {
    MsrWrite64(MTRR_MSR_DEF_TYPE, MsrRead64(MTRR_MSR_DEF_TYPE) | MTRR_DEF_TYPE_E | MTRR_DEF_TYPE_FE);
  }
  MtrrCpuReloadCr3();
  MtrrCpuCachesOn();
  MtrrCpuWriteCr4(Context->Cr4);
  InterruptsRestore(Context->InterruptsWereEnabled);
}

VOID MtrrWriteAll(const MTRR_STATE *State) {
  if (!MtrrPresent()) {
    return;
  }
  MTRR_CONTEXT Context;
  MtrrChangeBegin(&Context);
  for (UINT32 I = 0; I < MTRR_FIXED_COUNT; I++) {
    MsrWrite64(mMtrrLibFixedMtrrTable[I].Msr, State->Fixed[I]);
  }
  UINT32 Count = MtrrVariableCount();
  for (UINT32 I = 0; I < Count; I++) {
    MsrWrite64(PhysBaseMsr(I), State->Variables.Mtrr[I].Base);
    MsrWrite64(PhysMaskMsr(I), State->Variables.Mtrr[I].Mask);
  }
  // Written last, since it may set E again. Passing FALSE below lets a state with MTRRs disabled
  // stay disabled.
  MsrWrite64(MTRR_MSR_DEF_TYPE, State->MtrrDefType);
  MtrrChangeEnd(&Context, FALSE);
}

RETURN_STATUS MtrrSetRangeType(VOID *Reserved, UINT64 Base, UINT64 Length, UINT32 Type) {
  DEBUG((DEBUG_CACHE, "Mtrr: Set Mem Attribute to %a, ScratchSize = %x%a", "Hardware", 0x4000, ","));
  DEBUG((DEBUG_CACHE, " %a: [%016lx, %016lx)\n", ShortName(Type), Base, Base + Length));
  RETURN_STATUS Status = RETURN_UNSUPPORTED;
  if (MtrrPresent()) {
    MTRR_STATE Current;
    MTRR_STATE Planned;
    MtrrCaptureAll(&Current);
    UINT32 Count = MtrrVariableCount();
    // The whole plan is made before any register is written, so a refused request leaves them
    // untouched.
    Status = MtrrPlanSetRange(&Current, Count, MtrrAddressWidth(), Base, Length, Type, &Planned);
    if (!RETURN_ERROR(Status)) {
      // Only the registers that change are written.
      BOOLEAN Begun = FALSE;
      MTRR_CONTEXT Context;
      // The first difference opens the change, so a request already satisfied neither turns caches
      // off nor sets enable bits. With all fixed ranges WB, making 0xA0000 to 0xFFFFF UC writes
      // nine fixed registers inside one change.
      auto Write = [&](UINT32 Msr, UINT64 Old, UINT64 New) {
        if (Old == New) {
          return;
        }
        if (!Begun) {
          MtrrChangeBegin(&Context);
          Begun = TRUE;
        }
        MsrWrite64(Msr, New);
      };
      for (UINT32 I = 0; I < MTRR_FIXED_COUNT; I++) {
        Write(mMtrrLibFixedMtrrTable[I].Msr, Current.Fixed[I], Planned.Fixed[I]);
      }
      for (UINT32 I = 0; I < Count; I++) {
        Write(PhysBaseMsr(I), Current.Variables.Mtrr[I].Base, Planned.Variables.Mtrr[I].Base);
        Write(PhysMaskMsr(I), Current.Variables.Mtrr[I].Mask, Planned.Variables.Mtrr[I].Mask);
      }
      // Without a write, Context was never filled and there is nothing to restore.
      if (Begun) {
        MtrrChangeEnd(&Context, TRUE);
      }
    }
  }
  DEBUG((DEBUG_CACHE, "  Result = %r\n", Status));
  return Status;
}
