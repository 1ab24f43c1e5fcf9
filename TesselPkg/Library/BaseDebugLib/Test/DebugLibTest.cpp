// Debug messages and assertion lines as they reach the debug port.
#include <Base.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>
#include <Uefi.h>

#include <gtest/gtest.h>

#include <string>

#include "DebugLibInternal.h"

namespace {

using namespace Host::Machine;

class DebugLib : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    DebugPortForgetProbe();
    SetAssertPolicy(AssertPolicy::Return);
  }
  void TearDown() override { Host::ResetPlatform(); }
};


TEST_F(DebugLib, LevelsInsideTheMaskReachThePort) {
  const struct {
    UINTN Level;
    bool Printed;
  } Cases[] = {{DEBUG_ERROR, true},     {DEBUG_WARN, true},     {DEBUG_INFO, true},
               {0x44, true},            {DEBUG_DISPATCH, false}, {DEBUG_CACHE, false},
               {DEBUG_VERBOSE, false}};
  for (const auto &Case : Cases) {
    ClearDebugText();
    DebugPortPrint(Case.Level, "level %x\n", Case.Level);
    std::string Expected = Case.Printed ? "level " + [&] {
      char Hex[16];
      snprintf(Hex, sizeof(Hex), "%X", (unsigned)Case.Level);
      return std::string(Hex);
    }() + "\r\n" : "";
    EXPECT_EQ(DebugText(), Expected) << std::hex << Case.Level;
  }
}

TEST_F(DebugLib, DebugMacroFormatsArguments) {
  DEBUG((DEBUG_ERROR, "%a: %r at %d\n", "Probe", (UINTN)RETURN_NOT_FOUND, (UINTN)12));
  EXPECT_EQ(DebugText(), "Probe: Not Found at 12\r\n");
}

TEST_F(DebugLib, MessagesAreCutAt255Bytes) {
  std::string Long(400, 'x');
  DebugPortPrint(DEBUG_ERROR, "%a", Long.c_str());
  EXPECT_EQ(DebugText(), std::string(255, 'x'));
}

TEST_F(DebugLib, AbsentPortGetsNothingAndIsProbedOnce) {
  SetDebugPortAnswer(0xFF);
  DebugPortPrint(DEBUG_ERROR, "lost\n");
  EXPECT_FALSE(DebugPortDetect());
  // The answer the first probe saw stays for the image's lifetime.
  SetDebugPortAnswer(kDebugPortPresent);
  DebugPortPrint(DEBUG_ERROR, "still lost\n");
  EXPECT_FALSE(DebugPortDetect());
  DebugAssertFail("File.cpp", 1, "Condition");
  EXPECT_EQ(DebugText(), "");
  // The breakpoint is still taken.
  EXPECT_EQ(Assertions().size(), 1u);
}

TEST_F(DebugLib, PresentPortIsProbedOnce) {
  EXPECT_TRUE(DebugPortDetect());
  SetDebugPortAnswer(0x00);
  DebugPortPrint(DEBUG_WARN, "kept\n");
  EXPECT_EQ(DebugText(), "kept\r\n");
}

TEST_F(DebugLib, AssertionLineIsWrittenOnceThenBreaks) {
  UINTN Line = __LINE__ + 1;
  ASSERT_TEXT(1 + 1 == 3, "(Buffer != ((void *) 0))");
  std::string Expected =
      "ASSERT " + std::string(__FILE__) + "(" + std::to_string(Line) + "): (Buffer != ((void *) 0))\r\n";
  EXPECT_EQ(DebugText(), Expected);
  ASSERT_EQ(Assertions().size(), 1u);
  EXPECT_EQ(Assertions()[0] + "\n", Expected);

  ClearDebugText();
  ASSERT(2 + 2 == 4);
  EXPECT_EQ(DebugText(), "");
  EXPECT_EQ(Assertions().size(), 1u);
}

TEST_F(DebugLib, LibraryAssertionCarriesTheRepositoryRelativePath) {
  // The engine refuses a NULL buffer; its file name is the one the build of
  // every deliverable gives it.
  CHAR8 *Missing = nullptr;
  EXPECT_EQ(AsciiBufPrint(Missing, 8, "x"), 0u);
  std::string Text = DebugText();
  const std::string Prefix = "ASSERT TesselPkg/Library/BasePrintLib/PrintLibInternal.cpp(";
  const std::string Suffix = "): (Buffer != ((void *) 0))\r\n";
  ASSERT_GT(Text.size(), Prefix.size() + Suffix.size());
  EXPECT_EQ(Text.substr(0, Prefix.size()), Prefix);
  EXPECT_EQ(Text.substr(Text.size() - Suffix.size()), Suffix);
  std::string Line = Text.substr(Prefix.size(), Text.size() - Prefix.size() - Suffix.size());
  EXPECT_EQ(Line.find_first_not_of("0123456789"), std::string::npos) << Line;
  EXPECT_EQ(Assertions().size(), 1u);
}

TEST_F(DebugLib, LineNumbersPrintInFull) {
  DebugAssertFail("TesselPkg/Library/BaseLib/SafeString.cpp", 123456789012ULL & MAX_UINTN,
                  "(DestMax > SourceLen)");
#if defined(MDE_CPU_X64)
  EXPECT_EQ(DebugText(),
            "ASSERT TesselPkg/Library/BaseLib/SafeString.cpp(123456789012): (DestMax > SourceLen)\r\n");
#else
  EXPECT_EQ(DebugText(), "ASSERT TesselPkg/Library/BaseLib/SafeString.cpp(" +
                             std::to_string(123456789012ULL & 0xFFFFFFFF) +
                             "): (DestMax > SourceLen)\r\n");
#endif
}

TEST_F(DebugLib, ErrorStatusAssertionNamesTheStatus) {
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  UINTN Line = __LINE__ + 1;
  ASSERT_EFI_ERROR(Status);
  EXPECT_EQ(DebugText(), "\r\nASSERT_EFI_ERROR (Status = Out of Resources)\r\nASSERT " +
                             std::string(__FILE__) + "(" + std::to_string(Line) +
                             "): !EFI_ERROR (Status)\r\n");
  ClearDebugText();
  Status = EFI_WARN_STALE_DATA;
  ASSERT_EFI_ERROR(Status);
  EXPECT_EQ(DebugText(), "");
}

struct Record {
  UINT32 Signature;
  UINT32 Value;
  UINT64 Link;
};
constexpr UINT32 kRecordSignature = SIGNATURE_32('r', 'e', 'c', 'd');

TEST_F(DebugLib, RecordSignatureIsChecked) {
  Record Good = {kRecordSignature, 7, 0};
  EXPECT_EQ(CR(&Good.Link, Record, Link, kRecordSignature), &Good);
  EXPECT_TRUE(Assertions().empty());
  Record Bad = {0, 8, 0};
  EXPECT_EQ(CR(&Bad.Link, Record, Link, kRecordSignature), &Bad);
  ASSERT_EQ(Assertions().size(), 1u);
  EXPECT_NE(Assertions()[0].find("): CR has Bad Signature"), std::string::npos);
}

TEST_F(DebugLib, SwitchesAreOn) {
  EXPECT_TRUE(DebugPrintIsOn());
  EXPECT_TRUE(DebugCodeIsOn());
}

}  // namespace
