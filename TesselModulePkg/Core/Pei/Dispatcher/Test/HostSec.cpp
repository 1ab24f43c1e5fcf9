// The host stand-in for the phase before the core (see HostSec.h).
#include "HostSec.h"

#include <Host/Machine.h>

#include <Library/CpuLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/LoadFile.h>
#include <Ppi/MemoryDiscovered.h>
#include <Ppi/StatusCode.h>
#include <Ppi/TemporaryRamDone.h>
#include <Ppi/TemporaryRamSupport.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define HOST_SEC_ASAN 1
#endif
#endif

namespace PeiHost {

// The core calls the host's PPIs as plain functions that carry no pointer to a boot, so they find
// the running one here. Run sets it and the destructor clears it; one boot runs at a time.
Boot *Boot::Current = nullptr;

namespace {

constexpr UINTN kStackSize = 0x20000;
constexpr UINTN kHeapSize = 0x10000;
constexpr UINTN kHoleSize = 0x1000;
constexpr UINT32 kStackPattern = 0x5AA55AA5;
constexpr UINT64 kHoleMagic = 0x454C4F48454C4F48ULL;

const EFI_GUID kCoreFileGuid = PEI_CORE_FILE_GUID;
const EFI_GUID kAprioriGuid = PEI_APRIORI_FILE_NAME_GUID;
EFI_GUID gLoadFileGuid = EFI_PEI_LOAD_FILE_PPI_GUID;
EFI_GUID gStatusCodeGuid = EFI_PEI_STATUS_CODE_PPI_GUID;
EFI_GUID gTempRamDoneGuid = EFI_PEI_TEMPORARY_RAM_DONE_PPI_GUID;
EFI_GUID gTempRamSupportGuid = EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID;
EFI_GUID gDxeIplGuid = EFI_DXE_IPL_PPI_GUID;
const EFI_GUID kMemoryDiscoveredGuid = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;

void *MapBlock(UINTN Size) {
  void *P = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return P == MAP_FAILED ? nullptr : P;
}

// Executable memory at a fixed address that must be free.
void *MapBlockAt(UINTN Address, UINTN Size) {
  void *P = mmap(reinterpret_cast<void *>(Address), Size, PROT_READ | PROT_WRITE | PROT_EXEC,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a hint and may map
  // elsewhere; that block is given back and the call fails, since the caller asked for this exact
  // address.
  if (P != MAP_FAILED && P != reinterpret_cast<void *>(Address)) {
    munmap(P, Size);
    return nullptr;
  }
  return P == MAP_FAILED ? nullptr : P;
}

// Null stands for a block that never mapped. Temporary RAM can arrive here with no access at all,
// since HostTemporaryRamDone took it away, so access is restored first.
void UnmapBlock(void *P, UINTN Size) {
  if (P == nullptr) {
    return;
  }
  mprotect(P, Size, PROT_READ | PROT_WRITE);
#if defined(HOST_SEC_ASAN)
  // Frames abandoned by the jump out of the run leave poison behind.
  __asan_unpoison_memory_region(P, Size);
#endif
  munmap(P, Size);
}

void Put16(UINT8 *P, UINT16 V) { std::memcpy(P, &V, 2); }
void Put32(UINT8 *P, UINT32 V) { std::memcpy(P, &V, 4); }

// What the host load-file PPI hands back as the image: the headers of an
// image for this machine that can be relocated, so a loader's checks of a
// loaded image pass. There is no code in it; the entry is a host function.
const UINT8 *HostImageHeaders() {
  static UINT8 Image[0x200];
  static bool Built = false;
  if (Built) {
    return Image;
  }
  Image[0] = 'M';
  Image[1] = 'Z';
  Put32(Image + 0x3C, 0x40);
  std::memcpy(Image + 0x40, "PE\0\0", 4);
  UINT8 *File = Image + 0x44;
  UINT8 *Optional = File + 20;
#if defined(__x86_64__)
  Put16(File, 0x8664);
  Put16(File + 16, 112 + 16 * 8);
  Put16(Optional, 0x20B);
  Put32(Optional + 108, 16);
  UINT8 *Directories = Optional + 112;
#else
  Put16(File, 0x014C);
  Put16(File + 16, 96 + 16 * 8);
  Put16(Optional, 0x10B);
  Put32(Optional + 92, 16);
  UINT8 *Directories = Optional + 96;
#endif
  Put16(File + 18, 0x0022); // executable; relocations kept
  Put32(Optional + 32, 0x1000); // SectionAlignment
  Put32(Optional + 36, 0x200);  // FileAlignment
  Put32(Optional + 56, 0x1000); // SizeOfImage
  Put32(Optional + 60, 0x200);  // SizeOfHeaders
  Put16(Optional + 68, 11);
  Put32(Directories + 5 * 8, 0x100); // base relocations: present
  Put32(Directories + 5 * 8 + 4, 8);
  Built = true;
  return Image;
}

EFI_STATUS EFIAPI HostPeimEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  Boot *B = Boot::Current;
  // All test modules share this one entry point, so the file handle tells which one is meant. The
  // call is logged before Run starts, so a module that never returns is still in the list. Label
  // "a" is logged as "a" before permanent memory is announced and as "a@mem" after.
  const Peim *P = B->PeimOf(FileHandle);
  if (P == nullptr) {
    return EFI_NOT_FOUND;
  }
  B->Calls.push_back(P->Label + (Boot::MemoryDiscovered(PeiServices) ? "@mem" : ""));
  return P->Run ? P->Run(FileHandle, PeiServices) : EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostLoadFile(const EFI_PEI_LOAD_FILE_PPI *, EFI_PEI_FILE_HANDLE FileHandle,
                               EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint,
                               UINT32 *AuthenticationState) {
  Boot *B = Boot::Current;
  const auto *Header = static_cast<const EFI_FFS_FILE_HEADER *>(FileHandle);
  UINTN Entry = 0;
  if (std::memcmp(&Header->Name, &kCoreFileGuid, sizeof(EFI_GUID)) == 0) {
    // The core's own file: its copy "in memory" is the same code.
    Entry = reinterpret_cast<UINTN>(&PhaseOneCoreEntry);
    B->Loads.push_back("core");
  } else if (const Peim *P = B->PeimOf(FileHandle)) {
    Entry = reinterpret_cast<UINTN>(&HostPeimEntry);
    B->Loads.push_back(P->Label);
  } else {
    return EFI_NOT_FOUND;
  }
  *ImageAddress = reinterpret_cast<UINTN>(HostImageHeaders());
  *ImageSize = 0x200;
  *EntryPoint = Entry;
  *AuthenticationState = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostReportStatusCode(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type,
                                       EFI_STATUS_CODE_VALUE Value, UINT32, const EFI_GUID *CallerId,
                                       const EFI_STATUS_CODE_DATA *Data) {
  Boot *B = Boot::Current;
  StatusReport R = {Type, Value, CallerId != nullptr ? *CallerId : EFI_GUID{}, {}};
  if (Data != nullptr) {
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Data);
    // The payload begins after HeaderSize bytes: with a 20-byte header and Size 8, bytes 20 to 27
    // are kept. It is copied because the sender's buffer need not outlive the call.
    R.Data.assign(Bytes + Data->HeaderSize, Bytes + Data->HeaderSize + Data->Size);
  }
  B->Statuses.push_back(R);
  if (Value == PEI_EC_DXEIPL_NOT_FOUND) {
    // The core halts next; this is the last thing it says.
    B->Halted = true;
    std::longjmp(B->Exit, 2);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostTemporaryRamDone(VOID) {
  Boot *B = Boot::Current;
  // The temporary stack lies in the block that loses access here, so the core must already run on
  // its new stack when it calls this.
  B->TemporaryRamDone = true;
  // From here on a pointer the core failed to convert faults.
  mprotect(B->TemporaryRam(), B->TemporaryRamSize(), PROT_NONE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostDxeIplEntry(const EFI_DXE_IPL_PPI *, EFI_PEI_SERVICES **, VOID *HobList) {
  Boot *B = Boot::Current;
  B->HobList = static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(HobList);
  // With DxeIplReturns the core gets its result back and goes on to halt, which HostHalted turns
  // into the end of the run. Either way HobList is already recorded.
  if (B->Options.DxeIplReturns) {
    return B->Options.DxeIplResult;
  }
  std::longjmp(B->Exit, 1);
}

// The core halts for ever once the DXE loader came back.
void HostHalted() {
  // Leaving by longjmp is what gets out of PeiCoreHalt's endless loop. The jump values 1, 2 and 3
  // tell the ways out apart, while Run only tests for non-zero.
  Boot *B = Boot::Current;
  B->Halted = true;
  std::longjmp(B->Exit, 3);
}

const EFI_PEI_LOAD_FILE_PPI kHostLoadFile = {HostLoadFile};
const EFI_PEI_PROGRESS_CODE_PPI kHostStatusCode = {HostReportStatusCode};
const EFI_PEI_TEMPORARY_RAM_DONE_PPI kHostTempRamDone = {HostTemporaryRamDone};
const EFI_DXE_IPL_PPI kHostDxeIpl = {HostDxeIplEntry};

} // namespace

// The temporary-RAM support PPI's migration: copies all of temporary RAM to
// PermanentMemoryBase and returns on the copy of the stack (which starts at
// the bottom of temporary RAM), its frame pointer moved with it.
extern "C" __attribute__((no_sanitize("address"))) __attribute__((force_align_arg_pointer)) VOID EFIAPI
HostTempRamCopy(UINT8 *Destination, const UINT8 *Source, UINTN Size) {
  // The stack that this function runs on is part of Source. The volatile access keeps the compiler
  // from turning the loop into a memcpy call, whose sanitizer checks could trip over poisoned
  // bytes between live stack variables.
  volatile UINT8 *D = Destination;
  for (UINTN I = 0; I < Size; I++) {
    D[I] = Source[I];
  }
}

// Both forms work alike. The offset is permanent base minus temporary base: with 0x90000 and
// 0x10000 it is 0x80000, and a stack pointer of 0x1F000 becomes 0x9F000. The frame pointer moves
// only if its unsigned distance from the temporary base is below the size; an address under the
// base wraps to a huge distance and is left alone too. The saved registers are popped from the old
// stack before the stack pointer moves, so only the return address is read from the copy. The
// 32-bit form uses the low halves of the bases.
extern "C" EFI_STATUS EFIAPI HostTempRamMigration(const EFI_PEI_SERVICES **PeiServices,
                                                  EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                                  EFI_PHYSICAL_ADDRESS PermanentMemoryBase, UINTN CopySize);

#if defined(__x86_64__)
// Microsoft convention: RCX services, RDX temporary base, R8 permanent base,
// R9 size.
__asm__(".text\n"
        ".globl HostTempRamMigration\n"
        "HostTempRamMigration:\n"
        "  pushq %rbx\n"
        "  pushq %r12\n"
        "  pushq %r13\n"
        "  subq $32, %rsp\n"
        "  movq %rdx, %rbx\n"
        "  movq %r8, %r12\n"
        "  movq %r9, %r13\n"
        "  movq %r12, %rcx\n"
        "  movq %rbx, %rdx\n"
        "  movq %r13, %r8\n"
        "  callq HostTempRamCopy\n"
        "  addq $32, %rsp\n"
        "  movq %r12, %rax\n"
        "  subq %rbx, %rax\n"
        "  movq %rbp, %rcx\n"
        "  subq %rbx, %rcx\n"
        "  cmpq %r13, %rcx\n"
        "  jae 1f\n"
        "  addq %rax, %rbp\n"
        "1:\n"
        "  popq %r13\n"
        "  popq %r12\n"
        "  popq %rbx\n"
        "  addq %rax, %rsp\n"
        "  xorl %eax, %eax\n"
        "  retq\n");
#else
// cdecl: services at 4(%esp), the two 64-bit bases at 8 and 16, size at 24.
__asm__(".text\n"
        ".globl HostTempRamMigration\n"
        "HostTempRamMigration:\n"
        "  pushl %ebx\n"
        "  pushl %esi\n"
        "  pushl %edi\n"
        "  movl 20(%esp), %ebx\n"
        "  movl 28(%esp), %esi\n"
        "  movl 36(%esp), %edi\n"
        "  pushl %edi\n"
        "  pushl %ebx\n"
        "  pushl %esi\n"
        "  calll HostTempRamCopy\n"
        "  addl $12, %esp\n"
        "  movl %esi, %eax\n"
        "  subl %ebx, %eax\n"
        "  movl %ebp, %ecx\n"
        "  subl %ebx, %ecx\n"
        "  cmpl %edi, %ecx\n"
        "  jae 1f\n"
        "  addl %eax, %ebp\n"
        "1:\n"
        "  popl %edi\n"
        "  popl %esi\n"
        "  popl %ebx\n"
        "  addl %eax, %esp\n"
        "  xorl %eax, %eax\n"
        "  retl\n");
#endif

namespace {

const EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI kHostTempRamSupport = {HostTempRamMigration};

// The first frame on the temporary stack. It has nothing of its own for a
// move to carry.
__attribute__((no_sanitize("address"))) VOID EFIAPI SecEntry(VOID *SecCoreData, VOID *PpiList) {
  PhaseOneCoreEntry(static_cast<const EFI_SEC_PEI_HAND_OFF *>(SecCoreData),
                    static_cast<const EFI_PEI_PPI_DESCRIPTOR *>(PpiList));
}

EFI_PEI_PPI_DESCRIPTOR Descriptor(EFI_GUID *Guid, const void *Ppi) {
  return {EFI_PEI_PPI_DESCRIPTOR_PPI, Guid, const_cast<void *>(Ppi)};
}

} // namespace

Boot::Boot(BootOptions O) : Options(std::move(O)) {
  TempRamSize = kStackSize + (Options.Hole ? kHoleSize : 0) + kHeapSize;
  TempRam = static_cast<UINT8 *>(MapBlock(TempRamSize));
  Permanent = static_cast<UINT8 *>(Options.PermanentMemoryAt != 0
                                        ? MapBlockAt(Options.PermanentMemoryAt, Options.PermanentMemorySize)
                                        : MapBlock(Options.PermanentMemorySize));
  IdtBlock = static_cast<UINT8 *>(MapBlock(0x1000));
}

Boot::~Boot() {
  if (Current == this) {
    Current = nullptr;
  }
  UnmapBlock(TempRam, TempRamSize);
  UnmapBlock(Permanent, Options.PermanentMemorySize);
  UnmapBlock(IdtBlock, 0x1000);
}

bool Boot::InPermanentMemory(const void *P) const {
  auto A = reinterpret_cast<uintptr_t>(P), Base = reinterpret_cast<uintptr_t>(Permanent);
  return A >= Base && A - Base < Options.PermanentMemorySize;
}

bool Boot::InTemporaryRam(const void *P) const {
  auto A = reinterpret_cast<uintptr_t>(P), Base = reinterpret_cast<uintptr_t>(TempRam);
  return A >= Base && A - Base < TempRamSize;
}

bool Boot::Readable(const void *P) {
  int Pipe[2];
  if (pipe(Pipe) != 0) {
    return false;
  }
  // The kernel does the read, so an address without access makes write fail instead of raising a
  // signal. Only one byte is probed, which an empty pipe takes without blocking.
  bool Ok = write(Pipe[1], P, 1) == 1;
  close(Pipe[0]);
  close(Pipe[1]);
  return Ok;
}

const Peim *Boot::PeimOf(EFI_PEI_FILE_HANDLE File) const {
  const auto *Header = static_cast<const EFI_FFS_FILE_HEADER *>(File);
  // Files are matched by name and not by address, so a file in a copied volume is found as well.
  // The outer modules are searched first, and with a repeated name the first entry wins.
  for (const std::vector<Peim> *List : {&Options.Peims, &Options.InnerPeims}) {
    for (const Peim &P : *List) {
      if (std::memcmp(&P.Name, &Header->Name, sizeof(EFI_GUID)) == 0) {
        return &P;
      }
    }
  }
  return nullptr;
}

namespace {

FvTest::Bytes VolumeOf(const std::vector<Peim> &Peims, const std::vector<EFI_GUID> &Apriori, bool AprioriFile,
                       bool AprioriWithoutRawSection, const FvTest::Bytes &Inner) {
  using namespace FvTest;
  std::vector<FileLayout> Files;
  if (AprioriFile || !Apriori.empty()) {
    Bytes List;
    for (const EFI_GUID &G : Apriori) {
      Append(List, &G, sizeof(G));
    }
    // A user-interface section in place of the raw one.
    Files.push_back({kAprioriGuid, EFI_FV_FILETYPE_FREEFORM,
                     Section(AprioriWithoutRawSection ? 0x15 : EFI_SECTION_RAW, List)});
  }
  for (const Peim &P : Peims) {
    Bytes Data;
    if (P.Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
      Data = Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner);
    } else {
      Bytes Label(P.Label.begin(), P.Label.end());
      // An empty Depex leaves out the section altogether, which PeimReady takes as ready. The
      // label serves as the raw section's content.
      Data = P.Depex.empty() ? Section(EFI_SECTION_RAW, Label)
                             : Sections({Section(EFI_SECTION_PEI_DEPEX, P.Depex), Section(EFI_SECTION_RAW, Label)});
    }
    Files.push_back({P.Name, P.Type, Data});
  }
  // Beyond the files' data, 0x100 bytes are allowed for the volume and 32 for each file, and the
  // sum is rounded up to 4 KB: one file with 100 bytes needs 388 and gets 0x1000.
  size_t Needed = 0x100;
  for (const FileLayout &F : Files) {
    Needed += F.Data.size() + 32;
  }
  uint32_t Length = static_cast<uint32_t>((Needed + 0xFFF) & ~size_t(0xFFF));
  return FvTest::Volume({.Length = Length}, Files);
}

} // namespace

void Boot::BuildVolume() {
  // A given volume is used in place, so its owner must keep it alive for the run; Options.Peims
  // then serves only PeimOf's look-up.
  if (Options.BootVolume != nullptr) {
    VolumeBase = Options.BootVolume;
    VolumeSize = Options.BootVolumeSize;
    return;
  }
  FvTest::Bytes Inner;
  if (!Options.InnerPeims.empty()) {
    Inner = VolumeOf(Options.InnerPeims, Options.InnerApriori, false, false, {});
  }
  std::vector<Peim> Files = Options.Peims;
  // The core's own file comes first, as in a real boot volume.
  Files.insert(Files.begin(), Peim{kCoreFileGuid, "core", {}, nullptr, EFI_FV_FILETYPE_PEI_CORE});
  FvTest::Bytes Fv = VolumeOf(Files, Options.Apriori, Options.AprioriFile, Options.AprioriWithoutRawSection, Inner);
  // Storage in 64-bit units gives the volume 8-byte alignment. The length asked for is a multiple
  // of 0x1000, so the division drops nothing.
  Volume.assign(Fv.size() / sizeof(UINT64), 0);
  std::memcpy(Volume.data(), Fv.data(), Fv.size());
  VolumeBase = Volume.data();
  VolumeSize = Volume.size() * sizeof(UINT64);
}

void Boot::BuildSecPpis() {
  SecPpis.push_back(Descriptor(&gLoadFileGuid, &kHostLoadFile));
  SecPpis.push_back(Descriptor(&gStatusCodeGuid, &kHostStatusCode));
  SecPpis.push_back(Descriptor(&gTempRamDoneGuid, &kHostTempRamDone));
  if (Options.TemporaryRamSupport) {
    SecPpis.push_back(Descriptor(&gTempRamSupportGuid, &kHostTempRamSupport));
  }
  if (Options.DxeIpl) {
    SecPpis.push_back(Descriptor(&gDxeIplGuid, &kHostDxeIpl));
  }
  for (const EFI_PEI_PPI_DESCRIPTOR &D : Options.ExtraSecPpis) {
    SecPpis.push_back(D);
  }
}

Services Boot::CurrentServices() { return GetServicesPointer(); }

bool Boot::MemoryDiscovered(Services S) {
  return (*S)->LocatePpi(S, &kMemoryDiscoveredGuid, 0, nullptr, nullptr) == EFI_SUCCESS;
}

Peim Boot::MemoryPeim(const EFI_GUID &Name) {
  // The lambda keeps this, so the module must not run after the boot is gone. It offers the whole
  // permanent block to the core.
  return {Name, "memory", {}, [this](EFI_PEI_FILE_HANDLE, Services S) {
            return (*S)->InstallPeiMemory(S, PermanentBase(), PermanentSize());
          }};
}

bool Boot::Run() {
  if (TempRam == nullptr || Permanent == nullptr || IdtBlock == nullptr) {
    return false;
  }
  Current = this;
  BuildVolume();
  BuildSecPpis();
  // Layout of temporary RAM, bottom up: stack, the hole (if any), heap. The
  // hand-off record is the SEC's own frame at the top of the stack.
  UINT8 *StackBase = TempRam;
  UINT8 *Hole = TempRam + kStackSize;
  UINT8 *Heap = Hole + (Options.Hole ? kHoleSize : 0);
  for (UINTN I = 0; I < kStackSize; I += 4) {
    std::memcpy(StackBase + I, &kStackPattern, 4);
  }
  // The record sits 0x80 below the top of the stack and the core's stack starts another 0x40
  // lower, growing down, so its frames never reach the record.
  SecCoreData = reinterpret_cast<EFI_SEC_PEI_HAND_OFF *>(StackBase + kStackSize - 0x80);
  *SecCoreData = {};
  SecCoreData->DataSize = sizeof(EFI_SEC_PEI_HAND_OFF);
  SecCoreData->BootFirmwareVolumeBase = const_cast<void *>(VolumeBase);
  SecCoreData->BootFirmwareVolumeSize = VolumeSize;
  SecCoreData->TemporaryRamBase = TempRam;
  SecCoreData->TemporaryRamSize = TempRamSize;
  SecCoreData->PeiTemporaryRamBase = Heap;
  SecCoreData->PeiTemporaryRamSize = kHeapSize;
  SecCoreData->StackBase = StackBase;
  SecCoreData->StackSize = kStackSize;

  // The list ends at its last descriptor; with a hole the whole list lives
  // there, with one PPI whose name and interface lie in the hole too.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> List = SecPpis;
  EFI_PEI_PPI_DESCRIPTOR *SecList = nullptr;
  if (Options.Hole) {
    // The hole holds the name at bytes 0 to 15, the interface at 16 to 23 and the descriptors from
    // 64 on, so none overlap.
    auto *HoleGuid = reinterpret_cast<EFI_GUID *>(Hole);
    *HoleGuid = TestGuid(0xE0);
    auto *Magic = reinterpret_cast<UINT64 *>(Hole + 16);
    *Magic = kHoleMagic;
    List.push_back(Descriptor(HoleGuid, Magic));
    SecList = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR *>(Hole + 64);
  } else {
    SecPpis = List;
    SecList = SecPpis.data();
  }
  // The flag is set on List after SecPpis took its copy, so the memcpy below is needed in both
  // cases: it carries the flag to the array that the core gets.
  List.back().Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  std::memcpy(SecList, List.data(), List.size() * sizeof(EFI_PEI_PPI_DESCRIPTOR));

  // The limit is the last valid offset: 32 gates of 16 bytes give 511. The table starts 64 bytes
  // into its page because x86 PEI code by convention keeps the services pointer just below the
  // IDT.
  IA32_DESCRIPTOR Idtr = {static_cast<UINT16>(32 * sizeof(UINT64) * 2 - 1), reinterpret_cast<UINTN>(IdtBlock + 64)};
  AsmWriteIdtr(&Idtr);

  Host::Machine::SetHaltHook(HostHalted);
  // Run's frame stays alive on the host's stack while the core runs on the temporary one, so the
  // callbacks can jump back here. The jump runs no destructors for the frames it skips.
  if (setjmp(Exit) == 0) {
    StackSwitch(SecEntry, SecCoreData, SecList, reinterpret_cast<UINT8 *>(SecCoreData) - 0x40);
    // StackSwitch returns only when it refused the stack.
    Host::Machine::SetHaltHook(nullptr);
    return false;
  }
  Host::Machine::SetHaltHook(nullptr);
  // HobList is set once the DXE loader is entered, so a boot that halted after the loader came
  // back still counts as a success, and one that found no loader does not.
  return HobList != nullptr;
}

FvTest::Bytes DepexPush(const EFI_GUID &Guid) {
  // A push is one opcode byte and the 16 bytes of the name, 17 in all, so names in an expression
  // are not aligned. Terms can be joined before DepexEnd closes the expression.
  FvTest::Bytes Out = {EFI_DEP_PUSH};
  FvTest::Append(Out, &Guid, sizeof(Guid));
  return Out;
}

FvTest::Bytes DepexEnd(FvTest::Bytes Expression) {
  Expression.push_back(EFI_DEP_END);
  return Expression;
}

EFI_GUID TestGuid(uint8_t Tag) {
  // The last byte alone keeps the tags apart. Tag 0xE0 gives a first field of 0x5E0C0EC0; Run
  // takes that name for the PPI in the hole.
  return {0x5E0C0DE0u + Tag, 0xD15A, 0x7C4E, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, Tag}};
}

std::string GuidText(const EFI_GUID &G) {
  // The text has 32 digits and 4 dashes, so its 37 bytes with the terminator fit in 40.
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

} // namespace PeiHost
