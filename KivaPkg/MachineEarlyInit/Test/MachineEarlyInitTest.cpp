// MachineEarlyInit over the host machine model: the paths QEMU under TCG
// cannot show (Xen's record, SEV, the old hot-plug quirk, a stale S3 flag
// without S3) and the flag files, with a fake early-phase core and
// configuration database around it.
#include <Base.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/QemuFwCfgLib.h>
#include <Ppi/ConfigDb.h>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../Platform.h"
#include "FakePeiServices.h"
#include "FwCfgDevice.h"

namespace {

using namespace Host::Machine;

// The module reaches these addresses as absolute numbers, so the host process needs real memory at
// exactly this place; SetUp maps it and skips the test when it can't.
constexpr uintptr_t kLowBase = 0x800000;
constexpr size_t kLowSize = 0x200000;  // [0x800000, 0xA00000): SEC data, both volumes' starts

// CMOS behind its index port 0x70 and data port 0x71. The index is masked to 7 bits on use, so an
// index written with bit 7 set, the NMI mask on a PC, still reaches the same register.
class Cmos final : public PortDevice {
 public:
  UINT8 Regs[128] = {};
  UINT8 Index = 0;
  UINT32 Read(UINT16 Port, UINT8) override { return Port == 0x71 ? Regs[Index & 0x7F] : 0xFF; }
  void Write(UINT16 Port, UINT8, UINT32 Value) override {
    if (Port == 0x70) Index = (UINT8)Value;
    else Regs[Index & 0x7F] = (UINT8)Value;
  }
};

// PCI configuration through 0xCF8 and 0xCFC. Bits 8 to 23 of the address select the function and
// bits 2 to 7 the dword: 0x80000B40 is bus 0, device 1, function 3 (key 0x0B), offset 0x40. Data
// accesses count only while bit 31 is set.
class Pci final : public PortDevice {
 public:
  std::map<UINT32, std::vector<UINT8>> Space;  // bus/dev/fn -> 256 bytes
  UINT32 Address = 0;
  // A function touched for the first time is filled with 0xFF, which is what software reads from
  // an absent device.
  std::vector<UINT8> &Function(UINT32 Bdf) {
    auto &F = Space[Bdf];
    if (F.empty()) F.assign(256, 0xFF);
    return F;
  }
  UINT32 Read(UINT16 Port, UINT8 Width) override {
    if (Port == 0xCF8) return Address;
    if ((Address & 0x80000000) == 0 || Port < 0xCFC) return 0xFFFFFFFF;
    auto &F = Function((Address >> 8) & 0xFFFF);
    UINT32 Offset = (Address & 0xFC) + (Port - 0xCFC), V = 0;
    for (UINT8 I = 0; I < Width; I++) V |= (UINT32)F[(Offset + I) & 0xFF] << (8 * I);
    return V;
  }
  void Write(UINT16 Port, UINT8 Width, UINT32 Value) override {
    if (Port == 0xCF8) {
      Address = Value;
      return;
    }
    if ((Address & 0x80000000) == 0 || Port < 0xCFC) return;
    auto &F = Function((Address >> 8) & 0xFFFF);
    UINT32 Offset = (Address & 0xFC) + (Port - 0xCFC);
    for (UINT8 I = 0; I < Width; I++) F[(Offset + I) & 0xFF] = (UINT8)(Value >> (8 * I));
  }
  // Reads the stored bytes directly, leaving the module's address latch alone. Reg must be at most
  // 0xFC, as nothing wraps it here.
  UINT32 Config32(UINT32 Dev, UINT32 Fn, UINT32 Reg) {
    auto &F = Function(Dev << 3 | Fn);
    return F[Reg] | F[Reg + 1] << 8 | F[Reg + 2] << 16 | (UINT32)F[Reg + 3] << 24;
  }
};

// The modern CPU hot-plug block: a selector, the selected processor's
// presence, and the selected number read back while it is a possible one.
class HotPlug final : public PortDevice {
 public:
  UINT32 Possible = 4, Present = 4, Selector = 0;
  UINT32 Read(UINT16 Port, UINT8) override {
    switch (Port & 0xF) {
      case 0: return 0;
      case 4: return Selector < Present ? 1 : 0;
      // A selector at or past Possible reads back as 0, which marks the end of a count: with four
      // possible processors, 1 to 3 read back as themselves and 4 reads as 0. Processor 0 reads as
      // 0 too.
      case 8: return Selector < Possible ? Selector : 0;
      default: return 0;
    }
  }
  void Write(UINT16 Port, UINT8, UINT32 Value) override {
    if ((Port & 0xF) == 0) Selector = Value;
  }
};

// Both phases' database, as far as the module uses it: plain tokens by
// number.
std::map<UINTN, UINT64> gTokens;
// Indexing the map creates a missing token as 0, so a token never set can't be told from one set
// to zero. Tests that care seed another value first.
UINT32 EFIAPI Get32(UINTN T) { return (UINT32)gTokens[T]; }
UINT64 EFIAPI Get64(UINTN T) { return gTokens[T]; }
EFI_STATUS EFIAPI Set16(UINTN T, UINT16 V) { gTokens[T] = V; return EFI_SUCCESS; }
EFI_STATUS EFIAPI Set32(UINTN T, UINT32 V) { gTokens[T] = V; return EFI_SUCCESS; }
EFI_STATUS EFIAPI Set64(UINTN T, UINT64 V) { gTokens[T] = V; return EFI_SUCCESS; }
EFI_STATUS EFIAPI SetBool(UINTN T, BOOLEAN V) { gTokens[T] = V; return EFI_SUCCESS; }

// BootMode starts at a value no test expects, so a check for mode 0 also proves that SetBootMode
// was called.
struct RunRecord {
  UINT32 BootMode = 0xFFFF;
  UINT64 MemoryBase = 0, MemoryLength = 0;
  int Notifies = 0;
};
RunRecord gRun;
// Owns the pages handed to the module, which never frees them itself; TearDown releases them.
std::vector<std::unique_ptr<UINT8[], void (*)(void *)>> gPages;

EFI_STATUS EFIAPI SetBootMode(const EFI_PEI_SERVICES **, EFI_BOOT_MODE Mode) {
  gRun.BootMode = Mode;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI InstallPeiMemory(const EFI_PEI_SERVICES **, EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  gRun.MemoryBase = Base;
  gRun.MemoryLength = Length;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI AllocatePages(const EFI_PEI_SERVICES **, EFI_MEMORY_TYPE, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  // Page alignment matters beyond the service's contract: the Xen code adds the page's index to
  // its address, which needs the low 12 bits clear.
  void *P = std::aligned_alloc(0x1000, Pages * 0x1000);
  gPages.emplace_back((UINT8 *)P, std::free);
  *Memory = (EFI_PHYSICAL_ADDRESS)(uintptr_t)P;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI NotifyPpi(const EFI_PEI_SERVICES **, const EFI_PEI_NOTIFY_DESCRIPTOR *) {
  gRun.Notifies++;
  return EFI_SUCCESS;
}

struct Resource {
  UINT32 Type;
  UINT64 Start, Length;
  bool operator==(const Resource &) const = default;
};

// Each test changes the devices or files that SetUp prepared, calls Boot once, then checks what
// the module left in gTokens, gRun, the HOB list and the device registers. The default machine is
// an i440FX with 256 MB, four processors and no S3.
class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    // A failed assertion in the module returns to the caller instead of ending the process, and
    // Boot then reports it as a test failure.
    SetAssertPolicy(AssertPolicy::Return);
    FwCfgResetState();
    mMachine = MachineState{};
    // These stand for the database defaults: at most 64 processors and a 32 GB aperture. The
    // module is expected to replace or use them.
    gTokens = {{kTokenMaxCpuCount, 64}, {kTokenPci64Size, 32ULL << 30}};
    gRun = RunRecord{};
    Low = mmap((void *)kLowBase, kLowSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
               -1, 0);
    if (Low != (void *)kLowBase) {
      // TearDown runs after a skip as well, and a null Low keeps it from unmapping a range this
      // fixture doesn't own.
      Low = nullptr;
      GTEST_SKIP() << "low memory for the volumes cannot be mapped here";
    }
    // The driver-phase volume's header: the FFS2 file system, weak alignment.
    static const EFI_GUID kFfs2 = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
    // The file system GUID lies 0x10 bytes into a volume header and the attributes 0x2C bytes in,
    // so the volume starts at 0x900000.
    std::memcpy((UINT8 *)0x900010, &kFfs2, sizeof(kFfs2));
    UINT32 Attributes = BIT31;
    std::memcpy((UINT8 *)0x90002C, &Attributes, 4);
    // A non-zero fill lets PlainI440fxBoot see that the module really cleared this page.
    std::memset((UINT8 *)0x806000, 0xAA, 0x1000);

    Core = std::make_unique<FakePeiServices>(32768);
    Core->Table.SetBootMode = SetBootMode;
    Core->Table.InstallPeiMemory = InstallPeiMemory;
    Core->Table.AllocatePages = AllocatePages;
    Core->Table.NotifyPpi = NotifyPpi;
    std::memset(&Pcd, 0, sizeof(Pcd));
    Pcd.Get32 = Get32;
    Pcd.Get64 = Get64;
    Pcd.Set16 = Set16;
    Pcd.Set32 = Set32;
    Pcd.Set64 = Set64;
    Pcd.SetBool = SetBool;
    // The core keeps pointers into the fixture: descriptor, GUID and table must all outlive it,
    // which is why TearDown drops Core first.
    PcdDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&kPcdGuid, &Pcd};
    Core->Ppis.push_back(&PcdDescriptor);

    AttachPortDevice(0x70, 2, CmosDevice);
    AttachPortDevice(0xCF8, 8, PciDevice);
    AttachPortDevice(0xAF00, 12, HotPlugDevice);
    // The boot processor count as a 16-bit little-endian number, 4. It is separate from the
    // hot-plug block's Present, so the quirk test can make the two disagree.
    FwCfg.Items[0x0005] = {4, 0};
    FwCfg.Attach();
    SetMemory(0x10000000, 0);
    SetHostBridge(0x1237);
  }
  void TearDown() override {
    Core.reset();
    gPages.clear();
    if (Low) munmap(Low, kLowSize);
    Host::ResetPlatform();
    FwCfgResetState();
  }
  // Both sizes are stored in 64 KB units, low memory counted from 16 MB. 256 MB gives (0x10000000
  // - 0x1000000) >> 16 = 0xF00, so 0x34 holds 0 and 0x35 holds 0x0F. LowBytes below 16 MB would
  // wrap, and anything finer than 64 KB is lost.
  void SetMemory(UINT64 LowBytes, UINT64 HighBytes) {
    UINT32 L = (UINT32)((LowBytes - 0x1000000) >> 16);
    CmosDevice->Regs[0x34] = (UINT8)L;
    CmosDevice->Regs[0x35] = (UINT8)(L >> 8);
    UINT64 H = HighBytes >> 16;
    CmosDevice->Regs[0x5B] = (UINT8)H;
    CmosDevice->Regs[0x5C] = (UINT8)(H >> 8);
    CmosDevice->Regs[0x5D] = (UINT8)(H >> 16);
  }
  void SetHostBridge(UINT16 Id) {
    auto &F = PciDevice->Function(0);
    F[2] = (UINT8)Id;
    F[3] = (UINT8)(Id >> 8);
    // Device 1, function 3 holds the i440FX machine's power management. Base and enable bit start
    // clear, so the values the test finds there later were written by the module.
    auto &Pm = PciDevice->Function(1 << 3 | 3);
    Pm[0x80] = 0;
    Pm[0x40] = 0x01;
    Pm[0x41] = 0;
  }
  // Byte 3 describes S3, and its top bit says the state is supported.
  void OfferS3() { FwCfg.AddFile("etc/system-states", {0, 0, 0, 0x80, 0, 0}); }
  std::vector<Resource> Resources() {
    std::vector<Resource> R;
    // HOBs vary in size, so the walk steps by each header's HobLength until the end marker.
    for (UINT8 *P = Core->HobList(); ((EFI_HOB_GENERIC_HEADER *)P)->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
         P += ((EFI_HOB_GENERIC_HEADER *)P)->HobLength) {
      if (((EFI_HOB_GENERIC_HEADER *)P)->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
        auto *H = (EFI_HOB_RESOURCE_DESCRIPTOR *)P;
        R.push_back({H->ResourceType, H->PhysicalStart, H->ResourceLength});
      }
    }
    return R;
  }
  // Matches one HOB exactly. A range split over two HOBs, or lying inside a larger one, doesn't
  // count.
  bool HasResource(UINT32 Type, UINT64 Start, UINT64 Length) {
    for (const auto &R : Resources())
      if (R == Resource{Type, Start, Length}) return true;
    return false;
  }
  bool HasGuidHob(const EFI_GUID &Guid, std::vector<UINT8> *Data = nullptr) {
    for (UINT8 *P = Core->HobList(); ((EFI_HOB_GENERIC_HEADER *)P)->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
         P += ((EFI_HOB_GENERIC_HEADER *)P)->HobLength) {
      auto *G = (EFI_HOB_GUID_TYPE *)P;
      if (G->Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && std::memcmp(&G->Name, &Guid, 16) == 0) {
        // The data begins after the 8-byte header and the 16-byte GUID. HOB lengths are multiples
        // of 8, so Data may end in padding when the payload isn't.
        if (Data) Data->assign(P + 24, P + G->Header.HobLength);
        return true;
      }
    }
    return false;
  }
  void Boot() {
    // Printed then sees only the text of this run.
    ClearDebugText();
    EXPECT_EQ(MachineEarlyInitEntry(NULL, Core->Services()), EFI_SUCCESS);
    EXPECT_TRUE(Assertions().empty()) << (Assertions().empty() ? "" : Assertions()[0]);
  }
  bool Printed(const std::string &Text) { return DebugText().find(Text) != std::string::npos; }

  const EFI_GUID kPcdGuid = PCD_FULL_PPI_GUID;
  void *Low = nullptr;
  std::unique_ptr<FakePeiServices> Core;
  PCD_FULL_PPI Pcd;
  EFI_PEI_PPI_DESCRIPTOR PcdDescriptor;
  std::shared_ptr<Cmos> CmosDevice = std::make_shared<Cmos>();
  std::shared_ptr<Pci> PciDevice = std::make_shared<Pci>();
  std::shared_ptr<HotPlug> HotPlugDevice = std::make_shared<HotPlug>();
  FwCfgDevice FwCfg;
};

TEST_F(Machine, PlainI440fxBoot) {
  Boot();
  EXPECT_EQ(gRun.BootMode, 0u);
  // Permanent memory is taken from the top of low RAM, so it must end at 256 MB.
  EXPECT_EQ(gRun.MemoryBase + gRun.MemoryLength, 0x10000000u);
  EXPECT_TRUE(HasResource(EFI_RESOURCE_SYSTEM_MEMORY, 0, 0xA0000));
  EXPECT_TRUE(HasResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000, 0x10000000 - 0x100000));
  // The hole's base is 4 GB less the largest power of two that fits above RAM: 0xF0000000 bytes
  // are free, the power is 0x80000000, and so is the base.
  EXPECT_TRUE(HasResource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0x80000000, 0xFC000000 - 0x80000000));
  EXPECT_TRUE(HasResource(EFI_RESOURCE_IO, 0xC000, 0x4000));
  EXPECT_EQ(gTokens[kTokenBootCpuCount], 4u);
  // The default of 64 gives way to the four processors the hot-plug block reports as possible.
  EXPECT_EQ(gTokens[kTokenMaxCpuCount], 4u);
  EXPECT_EQ(gTokens[kTokenHostBridgeDevId], 0x1237u);
  // The power-management base and its enables.
  EXPECT_EQ(PciDevice->Config32(1, 3, 0x40) & 0xFFC0, 0xB000u);
  EXPECT_EQ(PciDevice->Function(1 << 3 | 3)[0x80] & 1, 1);
  EXPECT_EQ(*(UINT8 *)0x806000, 0);  // the lock-box page is zeroed
  EXPECT_EQ(gRun.Notifies, 1);       // the cache flush only
}

// A stale resume flag without S3 support: a normal boot, the flag cleared.
// With S3 support the same flag resumes into the S3 reserve.
TEST_F(Machine, ResumeFlagNeedsS3) {
  CmosDevice->Regs[0x0F] = 0xFE;
  Boot();
  EXPECT_EQ(gRun.BootMode, 0u);
  EXPECT_EQ(CmosDevice->Regs[0x0F], 0);
  EXPECT_TRUE(Printed("offers no S3: booting normally"));
  EXPECT_GT(gRun.MemoryLength, 0u);
}

TEST_F(Machine, ResumeWithS3UsesTheReserve) {
  OfferS3();
  CmosDevice->Regs[0x0F] = 0xFE;
  Boot();
  EXPECT_EQ(gRun.BootMode, (UINT32)BOOT_ON_S3_RESUME);
  // The flag is cleared on a resume too, or the next plain reset would be taken for another one.
  EXPECT_EQ(CmosDevice->Regs[0x0F], 0);
  // 512 KB and 32 KB for each of the four possible processors: 640 KB.
  EXPECT_EQ(gRun.MemoryLength, 0xA0000u);
  EXPECT_EQ(gRun.MemoryBase, 0x10000000u - 0xA0000);
  EXPECT_EQ(gTokens[kTokenS3Supported], 1u);
}

// QEMU 2.7 reported the boot count wrongly after a reset: the block's
// present count wins.
TEST_F(Machine, OldQemuBootCountQuirk) {
  HotPlugDevice->Possible = 8;
  HotPlugDevice->Present = 2;
  Boot();
  EXPECT_TRUE(Printed("QEMU v2.7 reset bug: BootCpuCount=4 Present=2"));
  EXPECT_EQ(gTokens[kTokenBootCpuCount], 2u);
  EXPECT_EQ(gTokens[kTokenMaxCpuCount], 8u);
}

TEST_F(Machine, SevSetsTheMaskAndKeepsDmaOff) {
  // The highest extended leaf has to reach 0x8000001F before that leaf may be trusted to exist.
  // There, EAX bit 1 reports SEV and EBX gives 47 as the encryption bit's position; bit 0 of the
  // MSR says SEV is active.
  SetCpuid(0x80000000, kAnySubleaf, {0x8000001F, 0, 0, 0});
  SetCpuid(0x8000001F, kAnySubleaf, {BIT1, 47, 0, 0});
  WriteMsr(0xC0010131, 1);
  Boot();
  // The host can't read the guest's encrypted memory, so configuration data must come through the
  // port instead of DMA.
  EXPECT_FALSE(FwCfgDmaIsPresent());
  EXPECT_EQ(FwCfg.DmaRequests, 0u);
  EXPECT_EQ(gTokens[kTokenMemEncryptionMask], 1ULL << 47);
  EXPECT_EQ(gTokens[kTokenSevPolicy], 4u);
}

TEST_F(Machine, FlagFilesGoodAndMalformed) {
  FwCfg.AddFile("opt/kiva/PcdSetNxForStack", FwCfgDevice::Text("y\n"));
  FwCfg.AddFile("opt/kiva/PcdPropertiesTableEnable", FwCfgDevice::Text("yes"));
  // Neither TRUE nor FALSE, so a write of either value would show.
  gTokens[kTokenPropertiesTableEnable] = 0x55;
  Boot();
  EXPECT_EQ(gTokens[kTokenSetNxForStack], 1u);
  EXPECT_EQ(gTokens[kTokenPropertiesTableEnable], 0x55u);  // left alone
}

// An aperture size whose shift would wrap, or which passes the 48-bit
// space, is ignored instead of stopping the machine on the width.
TEST_F(Machine, ApertureFromFwCfg) {
  FwCfg.AddFile("opt/kiva/X-PciMmio64Mb", FwCfgDevice::Text("  0032"));
  // 2 GB below 4 GB and 2 GB above puts the end of RAM at 0x180000000. The 32 MB asked for is
  // rounded up to 1 GB, and that address is already a multiple of it.
  SetMemory(0x80000000, 0x80000000);
  Boot();
  EXPECT_EQ(gTokens[kTokenPci64Size], 0x40000000u);
  EXPECT_EQ(gTokens[kTokenPci64Base], 0x180000000u);
  EXPECT_TRUE(HasResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000000ULL, 0x80000000));
}

TEST_F(Machine, HugeApertureIsIgnored) {
  // This is below 2^28 MB, so the text itself parses. What can't work is the place: aligned to 8
  // TB, a base after 255 TB moves to 256 TB, the very end of the 48-bit space.
  FwCfg.AddFile("opt/kiva/X-PciMmio64Mb", FwCfgDevice::Text("9999999"));
  FwCfg.AddFile("etc/reserved-memory-end", {0, 0, 0, 0, 0, 0xFF, 0, 0});  // 255 TB
  Boot();
  EXPECT_TRUE(Printed("ignoring malformed 64-bit PCI host aperture size"));
  EXPECT_EQ(gTokens[kTokenPci64Size], 0u);
  EXPECT_LE(mMachine.PhysMemAddressWidth, 48);
}

TEST_F(Machine, XenRecordGivesTheMemoryMap) {
  // "XenVMMXenVMM" in EBX, ECX, EDX of the base leaf; three hypercall pages.
  SetCpuid(0x40000000, kAnySubleaf, {0x40000002, 0x566E6558, 0x65584D4D, 0x4D4D566E});
  SetCpuid(0x40000001, kAnySubleaf, {0x0004000D, 0, 0, 0});
  SetCpuid(0x40000002, kAnySubleaf, {3, 0x40000000, 0, 0});
  std::vector<UINT8> Record(0x100, 0), Table(40, 0);
  // Ten characters and the terminating zero, which the module compares as well.
  std::memcpy(Record.data(), "XenHVMKIVA", 11);
  UINT64 TableAddress = (UINT64)(uintptr_t)Table.data();
  UINT32 Count = 2;
  std::memcpy(Record.data() + 0x1C, &TableAddress, 8);
  std::memcpy(Record.data() + 0x24, &Count, 4);
  UINT64 E[2][2] = {{0, 0x9F000}, {0x100000, 0x7F00000}};
  for (int I = 0; I < 2; I++) {
    // Entries are packed at 20 bytes, so the second one's 64-bit fields are unaligned and have to
    // be copied bytewise.
    std::memcpy(Table.data() + 20 * I, &E[I][0], 8);
    std::memcpy(Table.data() + 20 * I + 8, &E[I][1], 8);
    Table[20 * I + 16] = 1;
  }
  mXenHvmInfoAddress = (UINTN)Record.data();
  Boot();
  // Restored before the checks, since a failing ASSERT leaves the test at once and later tests
  // must not find a pointer to this dead record.
  mXenHvmInfoAddress = 0x1000;
  EXPECT_TRUE(HasResource(EFI_RESOURCE_SYSTEM_MEMORY, 0, 0x9F000));
  EXPECT_TRUE(HasResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000, 0x7F00000));
  EXPECT_TRUE(HasResource(EFI_RESOURCE_MEMORY_RESERVED, 0xFC000000, 0x1000000));
  // Under Xen the usual device ranges, such as the I/O APIC's page, are not published.
  EXPECT_FALSE(HasResource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0xFEC00000, 0x1000));
  EXPECT_EQ(gTokens[kTokenXenPlatform], 1u);
  const EFI_GUID kXenInfo = {0xD3B46F3B, 0xD441, 0x1244, {0x9A, 0x12, 0x00, 0x12, 0x27, 0x3F, 0xC1, 0x4D}};
  std::vector<UINT8> Info;
  ASSERT_TRUE(HasGuidHob(kXenInfo, &Info));
  ASSERT_EQ(Info.size(), 24u);
  UINT64 Pages;
  std::memcpy(&Pages, Info.data(), 8);
  EXPECT_NE(Pages, 0u);
  EXPECT_EQ(Info[8] | Info[9] << 8, 4);    // major
  EXPECT_EQ(Info[10] | Info[11] << 8, 13);  // minor
  // The last hypercall page was installed through the MSR.
  EXPECT_EQ(ReadMsr(0x40000000), Pages + 2 * 0x1000 + 2);
}

}  // namespace
