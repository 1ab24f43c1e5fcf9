// Which image holds the faulting instruction: the nearest image header
// below it, its entry point and the path of its program database.
#include <Library/BaseMemoryLib.h>
#include <Library/CpuExceptionHandlerLib.h>

namespace {

// The signatures are written as little-endian loads give them: the bytes 'M' 'Z' (4D 5A) read as
// 0x5A4D.
constexpr UINT16 kDosSignature = 0x5A4D;
constexpr UINT32 kPeSignature = 0x00004550;
constexpr UINT16 kTeSignature = 0x5A56;
constexpr UINT16 kPe32Magic = 0x10B;
constexpr UINT16 kPe32PlusMagic = 0x20B;
constexpr UINT32 kDebugDirectory = 6;
constexpr UINT32 kCodeViewType = 2;
constexpr UINTN kTeHeaderSize = 0x28;

// Copies the bytes instead of dereferencing a typed pointer, since header fields found by scanning
// need not be aligned for T. The caller has to make sure the address can be read.
template <typename T>
T Load(UINTN Address) {
  T Value;
  MemCopy(&Value, (const VOID *)Address, sizeof(T));
  return Value;
}

// Two signature bytes can turn up by chance in code or data, so a TE candidate must also name a
// known machine type.
bool TeMachine(UINT16 Machine) {
  return Machine == 0x014C || Machine == 0x0200 || Machine == 0x0EBC || Machine == 0x8664 || Machine == 0xAA64 ||
         Machine == 0x01C2;
}

// Where the image's CodeView record lies, 0 for none. The debug directory
// and the record must lie inside the image, whose size the optional
// header gives (a TE image: below the faulting address).
struct ImageFacts {
  UINTN Base;
  UINTN EntryPoint;
  UINTN CodeView;
};

UINTN CodeViewFrom(UINTN RvaBase, UINT32 DebugRva, UINT32 DebugSize, UINT64 ImageSize) {
  // The sum is made in 64 bits so that it cannot wrap: 0xFFFFFFF0 + 28 gives 0x10000000C, not 0xC,
  // and is refused.
  if (DebugRva == 0 || DebugSize < 28 || (UINT64)DebugRva + DebugSize > ImageSize) {
    return 0;
  }
  // Debug entries are 28 bytes and only whole ones are read: a size of 60 gives offsets 0 and 28,
  // and the last 4 bytes are ignored.
  for (UINT32 Offset = 0; Offset + 28 <= DebugSize; Offset += 28) {
    UINTN Entry = RvaBase + DebugRva + Offset;
    UINT32 Type = Load<UINT32>(Entry + 12);
    UINT32 Size = Load<UINT32>(Entry + 16);
    UINT32 Rva = Load<UINT32>(Entry + 20);
    // At least 4 bytes are needed because the record's signature is read later.
    if (Type == kCodeViewType && Size != 0 && (UINT64)Rva + Size <= ImageSize && Size >= 4) {
      return RvaBase + Rva;
    }
  }
  return 0;
}

bool PeFacts(UINTN Header, UINTN Rip, ImageFacts *Facts) {
  UINT16 PeOffset = Load<UINT16>(Header + 0x3C);
  UINTN Pe = Header + PeOffset;
  // 24 is the 4-byte signature plus the 20-byte file header. These and 96 bytes of optional header
  // must end at or below Rip before the signature is read.
  if (PeOffset == 0 || Pe + 24 + 96 > Rip || Load<UINT32>(Pe) != kPeSignature) {
    return false;
  }
  UINTN Optional = Pe + 24;
  UINT16 Magic = Load<UINT16>(Optional);
  UINT32 Count, DirOffset;
  // PE32+ has wider fields, which puts its data directories 16 bytes later. The entry point at 16
  // and the image size at 56 are in the same place in both forms. An unknown magic still gives
  // base and entry point, but no CodeView record.
  if (Magic == kPe32Magic) {
    Count = Load<UINT32>(Optional + 92);
    DirOffset = 96;
  } else if (Magic == kPe32PlusMagic) {
    Count = Load<UINT32>(Optional + 108);
    DirOffset = 112;
  } else {
    Count = 0;
    DirOffset = 0;
  }
  UINT32 ImageSize = Load<UINT32>(Optional + 56);
  Facts->Base = Header;
  Facts->EntryPoint = Header + Load<UINT32>(Optional + 16);
  Facts->CodeView = 0;
  // Entry 6 exists only if the count is at least 7. For PE32+ it lies at 112 + 8 * 6 = 160 in the
  // optional header.
  if (Count > kDebugDirectory) {
    UINTN Dir = Optional + DirOffset + 8 * kDebugDirectory;
    Facts->CodeView = CodeViewFrom(Header, Load<UINT32>(Dir), Load<UINT32>(Dir + 4), ImageSize);
  }
  return true;
}

bool TeFacts(UINTN Header, UINTN Rip, ImageFacts *Facts) {
  if (Header + kTeHeaderSize > Rip || !TeMachine(Load<UINT16>(Header + 2))) {
    return false;
  }
  UINT16 Stripped = Load<UINT16>(Header + 6);
  // RVAs still count from the start of the unstripped image, whose first Stripped bytes gave way
  // to the 40-byte TE header. With the header at 0x1000 and 0x200 stripped, RvaBase is 0xE28 and
  // RVA 0x300 lies at 0x1128.
  UINTN RvaBase = Header + kTeHeaderSize - Stripped;
  Facts->Base = Header;
  Facts->EntryPoint = RvaBase + Load<UINT32>(Header + 8);
  // A TE header carries no image size: the record must lie below the
  // faulting address, inside the code that ran.
  Facts->CodeView = CodeViewFrom(RvaBase, Load<UINT32>(Header + 32), Load<UINT32>(Header + 36), Rip - RvaBase);
  return true;
}

}  // namespace

// Walks down from Rip in steps of 4 and takes the first header that passes its checks. Floor can
// only raise the lower end of the scan, for callers that know where readable memory begins.
VOID DumpImageOfIpAbove(UINTN Rip, UINTN Floor) {
  UINTN Lowest = Rip > EXCEPTION_IMAGE_SCAN_LIMIT ? Rip - EXCEPTION_IMAGE_SCAN_LIMIT : 0;
  if (Floor > Lowest) {
    Lowest = Floor;
  }
  ImageFacts Facts = {};
  bool Found = false;
  for (UINTN At = Rip & ~(UINTN)3; At >= Lowest; At -= 4) {
    // A DOS header is 0x40 bytes, so its field at 0x3C is read only where it lies below Rip. For
    // Rip 0x1043 the first address tested is 0x1000.
    if (At + 0x40 <= Rip) {
      UINT16 Signature = Load<UINT16>(At);
      if ((Signature == kDosSignature && PeFacts(At, Rip, &Facts)) ||
          (Signature == kTeSignature && TeFacts(At, Rip, &Facts))) {
        Found = true;
        break;
      }
    }
    // At is unsigned: with Lowest at 0, stepping down from 0 would wrap to the top of the address
    // space and the loop would not end.
    if (At < 4) {
      break;
    }
  }
  if (!Found) {
    ExceptionPrint("!!!! Can't find image information. !!!!\n");
    return;
  }
  ExceptionPrint("!!!! Find image based on IP(0x%x) ", Rip);
  const CHAR8 *Pdb = nullptr;
  if (Facts.CodeView != 0) {
    UINT32 Signature = Load<UINT32>(Facts.CodeView);
    // The path follows a header that differs by format: 16 bytes for NB10, 24 for RSDS (signature,
    // GUID, age) and 20 for MTOC (signature, UUID). Any other signature is reported as having no
    // PDB.
    if (Signature == 0x3031424E) {  // "NB10"
      Pdb = (const CHAR8 *)(Facts.CodeView + 16);
    } else if (Signature == 0x53445352) {  // "RSDS"
      Pdb = (const CHAR8 *)(Facts.CodeView + 24);
    } else if (Signature == 0x434F544D) {  // "MTOC"
      Pdb = (const CHAR8 *)(Facts.CodeView + 20);
    }
  }
  if (Pdb != nullptr) {
    ExceptionPrint("%a", Pdb);
  } else {
    ExceptionPrint("(No PDB) ");
  }
  ExceptionPrint(" (ImageBase=%016lp, EntryPoint=%016p) !!!!\n", (VOID *)Facts.Base, (VOID *)Facts.EntryPoint);
}

VOID DumpImageOfIp(UINTN Rip) { DumpImageOfIpAbove(Rip, 0); }
