// A core record as the first entry leaves it before the SEC list: temporary
// RAM with the PHIT, the services pointer below an emulated IDT, the two
// volume PPIs, a boot volume and the FV info notifications. Plus test PPIs
// for decompression and GUID-defined extraction, and volumes placed at
// addresses the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <Host/Machine.h>
#include <Library/CpuLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PrintLib.h>
#include <Host/Platform.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../../FvLib/Test/FvBuilder.h"
#include "../../Test/CoreRecord.h"
#include "../FvServicesInternal.h"

namespace FwVolTest {

using namespace FvTest;

const EFI_GUID Ffs2 = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
const EFI_GUID Ffs3 = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
const EFI_GUID FvInfoGuid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;
const EFI_GUID FvInfo2Guid = EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID;
const EFI_GUID DecompressGuid = EFI_PEI_DECOMPRESS_PPI_GUID;

inline uint32_t Size24(const void *Section) {
  const auto *B = static_cast<const uint8_t *>(Section);
  return B[0] | (B[1] << 8) | (B[2] << 16);
}

// A compression section whose "compressed" bytes are the plain sections.
inline Bytes Compressed(const Bytes &Inner) {
  Bytes Data = {0, 0, 0, 0, EFI_STANDARD_COMPRESSION};
  Append(Data, Inner.data(), Inner.size());
  return Section(EFI_SECTION_COMPRESSION, Data);
}

// Hands back the bytes behind the 9-byte compression header.
struct TestDecompress {
  EFI_PEI_DECOMPRESS_PPI Ppi = {&TestDecompress::Decompress};
  int Calls = 0;
  std::deque<Bytes> Outputs;

  static EFI_STATUS EFIAPI Decompress(const EFI_PEI_DECOMPRESS_PPI *This, const EFI_COMPRESSION_SECTION *Section,
                                      VOID **Output, UINTN *OutputSize) {
    auto *Self = reinterpret_cast<TestDecompress *>(const_cast<EFI_PEI_DECOMPRESS_PPI *>(This));
    Self->Calls++;
    const auto *Begin = reinterpret_cast<const uint8_t *>(Section);
    Self->Outputs.emplace_back(Begin + sizeof(EFI_COMPRESSION_SECTION), Begin + Size24(Section));
    *Output = Self->Outputs.back().data();
    *OutputSize = Self->Outputs.back().size();
    return EFI_SUCCESS;
  }
};

// A GUID-defined extraction PPI: the section's data behind DataOffset, with
// a status chosen by the test.
struct TestGuidedExtraction {
  EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI Ppi = {&TestGuidedExtraction::Extract};
  UINT32 Status = 0;
  int Calls = 0;
  std::deque<Bytes> Outputs;

  static EFI_STATUS EFIAPI Extract(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *This, const VOID *InputSection,
                                   VOID **Output, UINTN *OutputSize, UINT32 *AuthenticationStatus) {
    auto *Self = reinterpret_cast<TestGuidedExtraction *>(const_cast<EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *>(This));
    Self->Calls++;
    const auto *Section = static_cast<const EFI_GUID_DEFINED_SECTION *>(InputSection);
    const auto *Begin = static_cast<const uint8_t *>(InputSection);
    Self->Outputs.emplace_back(Begin + Section->DataOffset, Begin + Size24(InputSection));
    *Output = Self->Outputs.back().data();
    *OutputSize = Self->Outputs.back().size();
    *AuthenticationStatus = Self->Status;
    return EFI_SUCCESS;
  }
};

class CoreFixture : public ::testing::Test {
 protected:
  static constexpr size_t kTempRamSize = 0x80000;

  void SetUp() override {
    // Assertions are recorded and returned from, as under a debugger.
    Host::ResetPlatform();
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    TempRam = Place(Bytes(kTempRamSize, 0), 0x10000);
    PeiCoreTest::StartCoreRecord(State, Sec, Idt, sizeof(Idt), TempRam, kTempRamSize);
    if (InstallVolumePpis) {
      PeiInstallVolumePpis(&State);
    }
  }

  void TearDown() override { Host::ResetPlatform(); }

  // Copies Image to an address Offset bytes past a multiple of Alignment.
  uint8_t *Place(const Bytes &Image, size_t Alignment, size_t Offset = 0) {
    size_t Size = (Image.size() + Offset + Alignment - 1) / Alignment * Alignment;
    void *Block = std::aligned_alloc(Alignment, Size);
    Blocks.emplace_back(static_cast<uint8_t *>(Block), &std::free);
    std::memset(Block, 0, Size);
    std::memcpy(static_cast<uint8_t *>(Block) + Offset, Image.data(), Image.size());
    return static_cast<uint8_t *>(Block) + Offset;
  }

  // The boot volume, recorded as the core's first entry does, and the FV
  // info notifications after it.
  uint8_t *Boot(const Bytes &Volume) {
    uint8_t *At = Place(Volume, 0x10000);
    Sec.BootFirmwareVolumeBase = At;
    Sec.BootFirmwareVolumeSize = Volume.size();
    PeiInitializeBootVolume(&State, &Sec);
    PeiRegisterVolumeNotifications(&State);
    Host::Machine::ClearDebugText();
    return At;
  }

  const EFI_PEI_SERVICES **Services() { return PeiServicesOf(&State); }

  EFI_STATUS Install(const EFI_GUID &Guid, VOID *Ppi) {
    Descriptors.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                           const_cast<EFI_GUID *>(&Guid), Ppi});
    return PeiInstallPpi(Services(), &Descriptors.back());
  }

  // Announces a volume the way a module does.
  EFI_STATUS Announce(const EFI_GUID &Format, VOID *Volume, UINT32 Size, const EFI_GUID *InfoGuid = &FvInfoGuid,
                      UINT32 AuthenticationStatus = 0) {
    auto &Info = Infos.emplace_back();
    Info.FvFormat = Format;
    Info.FvInfo = Volume;
    Info.FvInfoSize = Size;
    Info.AuthenticationStatus = AuthenticationStatus;
    return Install(*InfoGuid, &Info);
  }

  // A GUID HOB of Name whose data is Data.
  void AddGuidHob(const EFI_GUID &Name, const EFI_GUID &Data) {
    VOID *Hob = nullptr;
    ASSERT_EQ(PeiCreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + sizeof(EFI_GUID), &Hob),
              EFI_SUCCESS);
    auto *Guid = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
    Guid->Name = Name;
    std::memcpy(Guid + 1, &Data, sizeof(Data));
  }

  std::vector<const EFI_HOB_GENERIC_HEADER *> HobsOfType(UINT16 Type) {
    std::vector<const EFI_HOB_GENERIC_HEADER *> Found;
    for (const EFI_HOB_GENERIC_HEADER *Hob = FwVolNextHob(&State, Type, nullptr); Hob != nullptr;
         Hob = FwVolNextHob(&State, Type, Hob)) {
      Found.push_back(Hob);
    }
    return Found;
  }

  EFI_PEI_FILE_HANDLE FindFile(UINTN Volume, const EFI_GUID &Name) {
    EFI_PEI_FILE_HANDLE File = nullptr;
    EXPECT_EQ(PeiFfsFindFileByName(&Name, State.Fv[Volume].VolumeHandle, &File), EFI_SUCCESS);
    return File;
  }

  static bool Contains(const std::string &Text, const std::string &Piece) {
    return Text.find(Piece) != std::string::npos;
  }

  // Set before SetUp by a test that installs its own volume PPIs.
  bool InstallVolumePpis = true;
  PEI_DISPATCHER_STATE State;
  EFI_SEC_PEI_HAND_OFF Sec = {};
  uint8_t *TempRam = nullptr;
  alignas(16) uint8_t Idt[sizeof(UINTN) + 256] = {};
  std::deque<EFI_PEI_PPI_DESCRIPTOR> Descriptors;
  std::deque<EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI> Infos;
  std::vector<std::unique_ptr<uint8_t, decltype(&std::free)>> Blocks;
};

// A message as the core's printer formats it, without the line end.
template <typename... Args> std::string CoreText(const char *Format, Args... Arguments) {
  CHAR8 Text[256];
  AsciiBufPrint(Text, sizeof(Text), Format, Arguments...);
  return reinterpret_cast<const char *>(Text);
}

} // namespace FwVolTest
