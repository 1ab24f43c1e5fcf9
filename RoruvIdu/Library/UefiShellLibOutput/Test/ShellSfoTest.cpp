// Standard-format records: every field escaped the one way the reader
// undoes, written as they stand.
#include <string>
#include <vector>

#include "ShellOutputFixture.h"

namespace {

using ShellSfo = ShellOutputFixture;

// The reader's side: after the table, each field is ," up to the quote
// that no caret escapes; ^^ and ^" give ^ and ".
std::vector<std::u16string> ReadFields(const std::u16string &Record, size_t TableLength) {
  std::vector<std::u16string> Fields;
  size_t I = TableLength;
  while (I + 1 < Record.size() && Record[I] == u',' && Record[I + 1] == u'"') {
    std::u16string Field;
    for (I += 2; I < Record.size() && Record[I] != u'"'; I++) {
      if (Record[I] == u'^' && I + 1 < Record.size() && (Record[I + 1] == u'^' || Record[I + 1] == u'"')) {
        I++;
      }
      Field += Record[I];
    }
    Fields.push_back(Field);
    I++;
  }
  EXPECT_EQ(Record.substr(I), u"\r\n");
  return Fields;
}

TEST_F(ShellSfo, CaretsAndQuotesInEveryFieldSurviveTheReader) {
  Redirected = true;
  const std::u16string Names[] = {u"plain", u"a^b", u"q\"uote\"", u"^\"", u"^^", u"end^", u"\"", u""};
  for (const std::u16string &Name : Names) {
    Captured.clear();
    SHELL_SFO_RECORD Record;
    ShellSfoBegin(&Record, u"FileInfo");
    ShellSfoAddField(&Record, Name.c_str());
    ShellSfoAddFieldFormat(&Record, u"%Ld", (UINT64)42);
    ShellSfoAddField(&Record, Name.c_str());
    EXPECT_EQ(ShellSfoEnd(&Record), EFI_SUCCESS);
    ASSERT_EQ(Captured.substr(0, 8), u"FileInfo");
    const std::vector<std::u16string> Fields = ReadFields(Captured, 8);
    ASSERT_EQ(Fields.size(), 3u) << std::string(Captured.begin(), Captured.end());
    EXPECT_EQ(Fields[0], Name);
    EXPECT_EQ(Fields[1], u"42");
    EXPECT_EQ(Fields[2], Name);
  }
}

TEST_F(ShellSfo, RecordIsWrittenWithoutColourEscapesAndInOnePiece) {
  Redirected = true;
  EXPECT_EQ(ShellSfoWriteCommand(u"ls"), EFI_SUCCESS);
  SHELL_SFO_RECORD Record;
  ShellSfoBegin(&Record, u"FileInfo");
  ShellSfoAddField(&Record, u"fs0:\\%Hx^%y");
  ShellSfoAddField(&Record, nullptr);
  EXPECT_EQ(ShellSfoEnd(&Record), EFI_SUCCESS);
  EXPECT_EQ(Captured, u"ShellCommand,\"ls\"\r\nFileInfo,\"fs0:\\%Hx^^%y\",\"\"\r\n");
  // A long field grows the record; nothing is cut.
  Captured.clear();
  const std::u16string Long(5000, u'^');
  ShellSfoBegin(&Record, u"T");
  ShellSfoAddField(&Record, Long.c_str());
  EXPECT_EQ(ShellSfoEnd(&Record), EFI_SUCCESS);
  EXPECT_EQ(Captured, u"T,\"" + std::u16string(10000, u'^') + u"\"\r\n");
}

}  // namespace
