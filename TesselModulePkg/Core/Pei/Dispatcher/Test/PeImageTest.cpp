// A whole run of the host-built core over real early-phase images: the
// status code router and memory log, the order probes, the shadow probes
// and a memory module, packed by the volume tool into a boot volume mapped
// where the images were rebased to. The core loads them with its own
// loader, in place before memory and into pages after it; they run their
// real instructions, the privileged ones carried out by the machine model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Host/Machine.h>
#include <Host/Platform.h>

#include <Guid/StatusCodeHobs.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "HostSec.h"

using namespace PeiHost;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

constexpr UINTN kVolumeBase = PEI_IMAGE_TEST_VOLUME_BASE;
constexpr UINTN kMemoryBase = PEI_IMAGE_TEST_MEMORY_BASE;
constexpr UINTN kMemorySize = PEI_IMAGE_TEST_MEMORY_SIZE;

constexpr const char *kRscHandlerPpi = "0065D394-9951-4144-82A3-0AFC8579C251";
constexpr const char *kMemoryInstalledPpi = "F894643D-C449-42D1-8EA8-85BDD8C65BDE";
constexpr const char *kPpiA = "6D1C3E52-2B7A-4F0E-9A41-580C7E33A10A";
constexpr const char *kPpiC = "6D1C3E52-2B7A-4F0E-9A41-580C7E33A10C";
constexpr const char *kPpiE = "6D1C3E52-2B7A-4F0E-9A41-580C7E33A10E";

struct VolumeFile {
  const char *Guid;
  const char *Image; // nullptr: the core's file, served by the host
  std::string Depex;
  const char *Type = "peim";
};

// In file order. D waits for E's PPI, which comes from a file behind it; B
// waits for A's and for C's absence; C and the status code modules run
// first through the a-priori file; Late needs permanent memory.
const std::vector<VolumeFile> &Files() {
  static const std::vector<VolumeFile> List = {
      {"52C05B14-0B98-496C-BC3B-04B50211D680", nullptr, "", "pei_core"},
      {"8F35EF29-D52D-463D-A24D-D2C8EDBDD786", "VmOrderD", kPpiE},
      {"215AFB42-B0A3-45CC-B19F-F3727E59B289", "VmOrderB", std::string(kPpiA) + " AND NOT " + kPpiC},
      {"B4132B13-EE36-4EB8-98A9-3D138104D11B", "VmShadowEarly", ""},
      {"65DF2C6A-A590-4CC1-8993-669DDC9C3247", "VmOrderA", ""},
      {"59C1A0D3-7B64-4E2F-8D19-C3E5A7F0B246", "VmOrderE", ""},
      {"7A3F0C51-2D84-4B96-9E17-C5D2A8B4F063", "PeiImageTestMemory", ""},
      {"1E7F4C2A-93B5-4D60-A8C1-6F2B9D0E5A37", "VmShadowLate", kMemoryInstalledPpi},
      {"3A9D5894-35C3-4BC6-BE45-881CC2880EED", "VmOrderC", ""},
      {"9BACFEE0-814F-4DCF-9B21-EF43DF55E5C2", "StatusSink", kRscHandlerPpi},
      {"C874461B-9B45-4DEC-A1FA-38D1EB65FDBD", "StatusRouter", ""},
  };
  return List;
}
const char *const kApriori[] = {"C874461B-9B45-4DEC-A1FA-38D1EB65FDBD", "9BACFEE0-814F-4DCF-9B21-EF43DF55E5C2",
                                "3A9D5894-35C3-4BC6-BE45-881CC2880EED"};

std::string Quoted(const std::string &Text) { return "\"" + Text + "\""; }

// The description the packer reads.
std::string Description(const std::string &Images) {
  std::ostringstream Out;
  char Base[32];
  std::snprintf(Base, sizeof(Base), "0x%zx", (size_t)kVolumeBase);
  Out << "{\"base\": " << Quoted(Base) << ", \"images\": " << Quoted(Images)
      << ", \"fvtool\": " << Quoted(PEI_TEST_FVTOOL) << ", \"objdump\": " << Quoted(PEI_TEST_OBJDUMP)
      << ", \"apriori\": [";
  for (size_t I = 0; I < std::size(kApriori); I++) {
    Out << (I ? ", " : "") << Quoted(kApriori[I]);
  }
  Out << "], \"files\": [";
  for (size_t I = 0; I < Files().size(); I++) {
    const VolumeFile &F = Files()[I];
    Out << (I ? ", " : "") << "{\"name\": " << Quoted(F.Guid) << ", \"type\": " << Quoted(F.Type)
        << ", \"image\": " << (F.Image ? Quoted(F.Image) : "null") << ", \"depex\": " << Quoted(F.Depex) << "}";
  }
  Out << "]}";
  return Out.str();
}

struct Load {
  UINTN Address;
  UINTN Entry;
  std::string Name;
};

// The core's "Loading PEIM at" lines, in order.
std::vector<Load> Loads(const std::string &Text) {
  std::vector<Load> Out;
  static const std::regex Line("Loading PEIM at 0x *([0-9A-Fa-f]+) EntryPoint=0x *([0-9A-Fa-f]+) ([A-Za-z0-9]+)\\.efi");
  for (std::sregex_iterator It(Text.begin(), Text.end(), Line), End; It != End; ++It) {
    Out.push_back({(UINTN)std::stoull((*It)[1], nullptr, 16), (UINTN)std::stoull((*It)[2], nullptr, 16), (*It)[3]});
  }
  return Out;
}

// Where a shadow probe said its entry was, each time it ran.
std::vector<UINTN> ShadowEntries(const std::string &Text, const std::string &Probe) {
  std::vector<UINTN> Out;
  const std::regex Line("VmShadow: " + Probe + " entry at (?:0x)?([0-9A-Fa-f]+)");
  for (std::sregex_iterator It(Text.begin(), Text.end(), Line), End; It != End; ++It) {
    Out.push_back((UINTN)std::stoull((*It)[1], nullptr, 16));
  }
  return Out;
}

const STATUS_LOG_PACKET *StatusLog(const EFI_HOB_HANDOFF_INFO_TABLE *HobList) {
  const EFI_GUID LogGuid = STATUS_LOG_PACKET_GUID;
  auto *Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(HobList);
  for (; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && Hob->HobLength != 0;
       Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) + Hob->HobLength)) {
    const auto *GuidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && std::memcmp(&GuidHob->Name, &LogGuid, sizeof(EFI_GUID)) == 0) {
      return reinterpret_cast<const STATUS_LOG_PACKET *>(GuidHob + 1);
    }
  }
  return nullptr;
}

class PeImageBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    Host::Machine::ClearDebugText();
    const std::filesystem::path Images = PEI_TEST_IMAGES;
    for (const VolumeFile &F : Files()) {
      if (F.Image != nullptr && !std::filesystem::exists(Images / (std::string(F.Image) + ".efi"))) {
        GTEST_SKIP() << "no " << F.Image << ".efi in " << Images << " (the PE build of this width makes it)";
      }
    }
    Work = std::filesystem::path(::testing::TempDir()) / ("pei-images-" + std::to_string(getpid()));
    std::filesystem::create_directories(Work);
    std::ofstream(Work / "description.json") << Description(Images);
    std::string Command = std::string(PEI_TEST_PYTHON) + " " + PEI_TEST_PACKER + " " +
                          (Work / "description.json").string() + " " + (Work / "boot.fv").string();
    ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
    std::ifstream In(Work / "boot.fv", std::ios::binary);
    std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    ASSERT_GT(Bytes.size(), 0u);
    VolumeSize = (Bytes.size() + 0xFFF) & ~size_t(0xFFF);
    ASSERT_LT(VolumeSize, kMemoryBase - kVolumeBase);
    void *At = mmap(reinterpret_cast<void *>(kVolumeBase), VolumeSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(At, reinterpret_cast<void *>(kVolumeBase)) << "the volume's address is taken in this process";
    Volume = static_cast<UINT8 *>(At);
    std::memcpy(Volume, Bytes.data(), Bytes.size());
    Host::Machine::AddImageRange(Volume, VolumeSize, "boot volume");
    Host::Machine::AddImageRange(reinterpret_cast<void *>(kMemoryBase), kMemorySize, "permanent memory");
  }
  void TearDown() override {
    Host::ResetPlatform();
    if (Volume != nullptr) {
      munmap(Volume, VolumeSize);
    }
    if (!Work.empty()) {
      std::filesystem::remove_all(Work);
    }
  }

  bool InVolume(UINTN A) const { return A >= kVolumeBase && A - kVolumeBase < VolumeSize; }
  static bool InMemory(UINTN A) { return A >= kMemoryBase && A - kMemoryBase < kMemorySize; }

  std::filesystem::path Work;
  UINT8 *Volume = nullptr;
  size_t VolumeSize = 0;
};

TEST_F(PeImageBootTest, CoreDispatchesRealImagesInPlaceThenFromMemory) {
  BootOptions O;
  O.BootVolume = Volume;
  O.BootVolumeSize = VolumeSize;
  O.PermanentMemoryAt = kMemoryBase;
  O.PermanentMemorySize = kMemorySize;
  Boot B(std::move(O));
  ASSERT_TRUE(B.Run()) << Host::Machine::DebugText();
  std::string Text = Host::Machine::DebugText();
  std::erase(Text, '\r');
  EXPECT_TRUE(Host::Machine::Assertions().empty()) << Host::Machine::Assertions().front();

  // A-priori files first, then passes in file order until none runs.
  std::vector<Load> L = Loads(Text);
  std::vector<std::string> Names;
  for (const Load &Each : L) {
    Names.push_back(Each.Name);
  }
  EXPECT_THAT(Names, ElementsAre("StatusRouter", "StatusSink", "VmOrderC", "VmShadowEarly", "VmOrderA", "VmOrderE",
                                 "PeiImageTestMemory", "VmShadowEarly", "VmShadowLate", "VmOrderD", "VmOrderB"))
      << Text;
  EXPECT_THAT(B.Loads, ElementsAre("core")) << "the host serves only the core's own file";

  // In place inside the volume until memory is there, in its pages after.
  ASSERT_EQ(L.size(), 11u);
  for (size_t I = 0; I < L.size(); I++) {
    bool Early = I < 7;
    EXPECT_EQ(InVolume(L[I].Address), Early) << L[I].Name << " at " << std::hex << L[I].Address;
    EXPECT_EQ(InMemory(L[I].Address), !Early) << L[I].Name << " at " << std::hex << L[I].Address;
    EXPECT_GT(L[I].Entry, L[I].Address) << L[I].Name;
    EXPECT_EQ(L[I].Address % 64, 0u) << L[I].Name << " keeps its section alignment";
  }

  // The images' own words on the debug port.
  for (const char *Probe : {"A", "B", "C", "D", "E"}) {
    EXPECT_THAT(Text, HasSubstr(std::string("VmOrder: ") + Probe + " dispatched\n"));
  }
  EXPECT_THAT(Text, HasSubstr("VmOrder: A installed 6D1C3E52-2B7A-4F0E-9A41-580C7E33A10A: Success\n"));
  EXPECT_THAT(Text, HasSubstr("VmOrder: E installed 6D1C3E52-2B7A-4F0E-9A41-580C7E33A10E: Success\n"));
  EXPECT_THAT(Text, HasSubstr("ImageMemoryPeim: 0x400000 bytes at 0x51000000: Success\n"));

  // Early ran in place, registered, and ran again from the copy the core
  // loaded after the move; Late ran from memory and again at once.
  std::vector<UINTN> Early = ShadowEntries(Text, "Early");
  ASSERT_EQ(Early.size(), 2u) << Text;
  EXPECT_TRUE(InVolume(Early[0])) << std::hex << Early[0];
  EXPECT_TRUE(InMemory(Early[1])) << std::hex << Early[1];
  EXPECT_EQ(Early[0] - L[3].Address, Early[1] - L[7].Address) << "the same function of the relocated copy";
  std::vector<UINTN> Late = ShadowEntries(Text, "Late");
  ASSERT_EQ(Late.size(), 2u) << Text;
  EXPECT_TRUE(InMemory(Late[0]) && InMemory(Late[1]));
  EXPECT_THAT(Text, HasSubstr("VmShadow: Early RegisterForShadow: Success\n"));
  EXPECT_THAT(Text, HasSubstr("VmShadow: Late RegisterForShadow: Success\n"));
  EXPECT_THAT(Text, HasSubstr("VmShadow: Late RegisterForShadow: Already started\n"));

  // The memory log: once the sink's handler is registered, each module is
  // framed by the core's begin and end codes.
  ASSERT_NE(B.HobList, nullptr);
  const STATUS_LOG_PACKET *Log = StatusLog(B.HobList);
  ASSERT_NE(Log, nullptr);
  EXPECT_TRUE(B.InPermanentMemory(Log));
  EXPECT_EQ(Log->RecordCapacity, (UINT32)STATUS_LOG_RECORD_COUNT);
  std::vector<UINT32> Framing;
  for (UINT32 I = 0; I < Log->NextRecord && Log->WrapCount == 0; I++) {
    UINT32 V = Log->Records[I].Value;
    if (V == PEI_PC_PEIM_BEGIN || V == PEI_PC_PEIM_END) {
      Framing.push_back(V);
      EXPECT_EQ(Log->Records[I].CodeType, (UINT32)PEI_STATUS_PROGRESS);
    }
  }
  // The sink's own end, then C, Early, A, E, the memory module, Late (its
  // second call inside the same frame), D and B. The call of Early's copy
  // right after the move is no dispatch and has no frame.
  std::vector<UINT32> Expected = {PEI_PC_PEIM_END};
  for (int I = 0; I < 8; I++) {
    Expected.push_back(PEI_PC_PEIM_BEGIN);
    Expected.push_back(PEI_PC_PEIM_END);
  }
  EXPECT_THAT(Framing, ElementsAreArray(Expected));
}

} // namespace
