// The field reader of parse: a table of records, and every field the
// standard-format writer makes read back as it was written.
#include <gtest/gtest.h>

#include <Host/Platform.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <string>
#include <vector>

#include "SfoField.h"

namespace {

std::u16string Field(const std::u16string &Record, UINTN Column, bool *Found = nullptr) {
  std::u16string Line = Record;
  CHAR16 *Value = nullptr;
  bool Got = SfoFieldAt(Line.data(), Column, &Value);
  if (Found != nullptr) {
    *Found = Got;
  }
  return Got ? std::u16string(Value) : u"<none>";
}

// In the "^x^" record the last caret takes the closing quote into the field, so the scan runs to
// the end of the line. The reader still drops that final quote, and a caret not followed by '^' or
// '"' stays, which gives ^x^.
TEST(SfoField, ReadsEachColumn) {
  struct Case {
    const char16_t *Record;
    UINTN Column;
    const char16_t *Value;
  } Cases[] = {
      {u"FileInfo,\"a.txt\",\"10\"", 1, u"FileInfo"},
      {u"FileInfo,\"a.txt\",\"10\"", 2, u"a.txt"},
      {u"FileInfo,\"a.txt\",\"10\"", 3, u"10"},
      {u"FileInfo,\"a.txt\",\"10\"", 4, u"<none>"},
      {u"T,\"a^^b\"", 2, u"a^b"},
      {u"T,\"say ^\"hi^\"\"", 2, u"say \"hi\""},
      {u"T,\"^x^\"", 2, u"^x^"},
      {u"T,\"c,d\",\"e\"", 2, u"c,d"},
      {u"T,\"c,d\",\"e\"", 3, u"e"},
      // A field that ends in ',' is not cut at its own closing quote.
      {u"T,\"ends,\",\"next\"", 2, u"ends,"},
      {u"T,\"ends,\",\"next\"", 3, u"next"},
      {u"T,\"x^\",\"still x\",\"y\"", 2, u"x\",\"still x"},
      {u"T,\"x^\",\"still x\",\"y\"", 3, u"y"},
      {u"T,\"\",\"\"", 3, u""},
      {u"T,\"open", 2, u"open"},
      {u"T,\"trailing^", 2, u"trailing^"},
      {u"", 1, u""},
      {u"", 2, u"<none>"},
      {u"T", 0, u"T"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Field(C.Record, C.Column), C.Value)
        << std::string(C.Record, C.Record + std::char_traits<char16_t>::length(C.Record));
  }
}

// The writer's output, captured from the stand-in shell's standard output.
std::u16string gCaptured;

// BufferSize counts bytes, hence the division. It is left unchanged, which tells the writer that
// everything was written.
EFI_STATUS EFIAPI CaptureWrite(SHELL_FILE_HANDLE, UINTN *BufferSize, VOID *Buffer) {
  gCaptured.append(static_cast<const CHAR16 *>(Buffer), *BufferSize / sizeof(CHAR16));
  return EFI_SUCCESS;
}

TEST(SfoField, EveryWrittenFieldReadsBack) {
  Host::ResetPlatform();
  Host::StartPlatform();
  gST = Host::SystemTable();
  gBS = Host::BootServices();
  // Shell, Parameters and Binding live on this stack frame, so the binding is taken back at the
  // end, before they go away.
  EFI_SHELL_PROTOCOL Shell = {};
  Shell.WriteFile = CaptureWrite;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  SHELL_OUTPUT_BINDING Binding = {};
  Binding.Shell = &Shell;
  Binding.Parameters = &Parameters;
  ShellOutputBind(&Binding);

  const std::vector<std::u16string> Values = {u"plain", u"a^b",   u"q\"uote\"", u"^\"", u"^^",    u"end^",
                                              u"\"",    u"",      u"ends,",     u",\"", u"\",\"", u"a,\"b\",c",
                                              u" lead", u"^,^\"", u"fs0:\\x y", u",",   u"\"\""};
  for (const std::u16string &Value : Values) {
    gCaptured.clear();
    SHELL_SFO_RECORD Record;
    ShellSfoBegin(&Record, u"Mappings");
    // The value is written both before and after a plain field, so a misread end of the first copy
    // also shifts the columns that follow.
    ShellSfoAddField(&Record, Value.c_str());
    ShellSfoAddField(&Record, u"after");
    ShellSfoAddField(&Record, Value.c_str());
    ASSERT_EQ(ShellSfoEnd(&Record), EFI_SUCCESS);
    ASSERT_GE(gCaptured.size(), 2u);
    std::u16string Line = gCaptured.substr(0, gCaptured.size() - 2);  // without CR LF
    std::string Shown(Line.begin(), Line.end());
    EXPECT_EQ(Field(Line, 1), u"Mappings") << Shown;
    EXPECT_EQ(Field(Line, 2), Value) << Shown;
    EXPECT_EQ(Field(Line, 3), u"after") << Shown;
    EXPECT_EQ(Field(Line, 4), Value) << Shown;
    EXPECT_EQ(Field(Line, 5), u"<none>") << Shown;
  }
  ShellOutputBind(nullptr);
  Host::ResetPlatform();
  gST = nullptr;
  gBS = nullptr;
}

}  // namespace
