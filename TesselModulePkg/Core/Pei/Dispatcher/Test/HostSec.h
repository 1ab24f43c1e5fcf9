// The host stand-in for the phase before the core, and the machine around a
// whole early-phase run: temporary RAM and permanent memory as mapped blocks,
// an emulated IDT, a boot volume built from real volume bytes, the SEC PPI
// list with a load-file PPI that maps file names to linked-in modules, the
// temporary-RAM PPIs, and a DXE-loader stand-in that ends the run.
#pragma once

#include <csetjmp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../FvLib/Test/FvBuilder.h"
#include "PeiCore.h"

namespace PeiHost {

using Services = const EFI_PEI_SERVICES **;
using PeimFunction = std::function<EFI_STATUS(EFI_PEI_FILE_HANDLE, Services)>;

// A module of the boot volume: a file of Type with an optional dependency
// section, whose entry is Run.
struct Peim {
  EFI_GUID Name;
  std::string Label;
  FvTest::Bytes Depex; // empty: no dependency section
  PeimFunction Run;
  uint8_t Type = EFI_FV_FILETYPE_PEIM;
};

struct BootOptions {
  std::vector<Peim> Peims;
  // Names for the a-priori file; no a-priori file when empty and
  // AprioriFile is false.
  std::vector<EFI_GUID> Apriori;
  bool AprioriFile = false;
  bool AprioriWithoutRawSection = false;
  // The temporary-RAM support PPI does the move instead of the core.
  bool TemporaryRamSupport = false;
  // Temporary RAM between stack and heap that neither uses; the SEC puts
  // one PPI of its list there.
  bool Hole = false;
  bool DxeIpl = true;
  // The DXE loader returns this instead of leaving the run.
  bool DxeIplReturns = false;
  EFI_STATUS DxeIplResult = EFI_SUCCESS;
  // The modules of a volume inside the boot volume: a Peims entry of type
  // EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE stands for it, with InnerApriori
  // as its a-priori file when not empty.
  std::vector<Peim> InnerPeims;
  std::vector<EFI_GUID> InnerApriori;
  // Descriptors appended to the SEC list (before its end).
  std::vector<EFI_PEI_PPI_DESCRIPTOR> ExtraSecPpis;
  UINTN PermanentMemorySize = 0x400000;
  // A boot volume of the caller's (real images, at the address they were
  // rebased to) in place of one built from Peims; Peims then only name the
  // files of it that the host load-file PPI serves.
  const void *BootVolume = nullptr;
  UINTN BootVolumeSize = 0;
  // Permanent memory at this fixed address, executable, for images loaded
  // into it; anywhere when 0.
  UINTN PermanentMemoryAt = 0;
};

struct StatusReport {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  EFI_GUID CallerId;
  std::vector<UINT8> Data;
};

// One run of the core from its entry to the DXE loader (or to the status
// code that tells the core halts without one).
class Boot {
 public:
  explicit Boot(BootOptions Options);
  ~Boot();
  Boot(const Boot &) = delete;
  Boot &operator=(const Boot &) = delete;

  // Enters the core on the temporary stack and comes back when the run
  // ends. TRUE when the DXE loader stand-in was called.
  bool Run();

  // Memory the test modules install.
  EFI_PHYSICAL_ADDRESS PermanentBase() const { return reinterpret_cast<UINTN>(Permanent); }
  UINTN PermanentSize() const { return Options.PermanentMemorySize; }
  bool InPermanentMemory(const void *P) const;
  bool InTemporaryRam(const void *P) const;
  // Whether a byte can be read without a fault (through the kernel, so a
  // protected page gives an error instead of a signal).
  static bool Readable(const void *P);
  UINT8 *TemporaryRam() const { return TempRam; }
  UINTN TemporaryRamSize() const { return TempRamSize; }

  // What the run left.
  std::vector<std::string> Calls;       // each module entry, "Label" or "Label@mem" once memory is there
  std::vector<std::string> Loads;       // each file the host load-file PPI loaded
  std::vector<StatusReport> Statuses;   // codes the SEC status code PPI saw
  EFI_HOB_HANDOFF_INFO_TABLE *HobList = nullptr;
  bool TemporaryRamDone = false;
  bool Halted = false;                  // ended at the core's halt (report)

  // The services pointer a module finds below the IDT.
  static Services CurrentServices();
  // TRUE once the memory-discovered PPI is installed.
  static bool MemoryDiscovered(Services S);
  // A module that installs the permanent memory of the run.
  Peim MemoryPeim(const EFI_GUID &Name);

  // Internal: reached from the PPIs and modules of the run.
  static Boot *Current;
  const Peim *PeimOf(EFI_PEI_FILE_HANDLE File) const;
  BootOptions Options;
  std::jmp_buf Exit;

 private:
  void BuildVolume();
  void BuildSecPpis();

  UINT8 *TempRam = nullptr;
  UINTN TempRamSize = 0;
  UINT8 *Permanent = nullptr;
  UINT8 *IdtBlock = nullptr;
  std::vector<UINT64> Volume;
  const void *VolumeBase = nullptr;
  UINTN VolumeSize = 0;
  std::vector<EFI_PEI_PPI_DESCRIPTOR> SecPpis;
  EFI_SEC_PEI_HAND_OFF *SecCoreData = nullptr;
};

// Dependency expressions.
FvTest::Bytes DepexPush(const EFI_GUID &Guid);
FvTest::Bytes DepexEnd(FvTest::Bytes Expression);

EFI_GUID TestGuid(uint8_t Tag);
std::string GuidText(const EFI_GUID &Guid);

} // namespace PeiHost
