// The if command over a script built by hand on the script stack: where a
// false condition moves the script, what a true one leaves, and the errors
// that leave the current line alone.
#include "IfFixture.h"

#include "../IfExpression.h"
#include "../Level1Internal.h"

namespace {

using namespace IfTest;

// Runs the if handler against scripts assembled from pool memory and reads the result back as the
// number of the current line. Push puts a script on the script stack, Run passes words to the
// handler through the fake parameters protocol, and At tells where the script then stands. The
// condition comes from Run, not from the pushed text, so the two need not agree. When a test
// pushes twice, the newer script is the one acted on.
class IfCommand : public IfFixture {
 protected:
  void TearDown() override {
    // Scripts are pool blocks, so they must be gone before the base class compares the outstanding
    // blocks with its baseline; in the other order they would count as leaks.
    while (!IsListEmpty(&ShellScriptStack)) {
      ShellScriptStackPop();
    }
    IfFixture::TearDown();
  }

  // Pushes a script of these lines, numbered from 1, with line Current
  // current.
  SHELL_SCRIPT *Push(const std::vector<std::u16string> &Lines, UINTN Current = 1) {
    // Zeroed, so CurrentLine stays null when Current matches no line, such as 0 or a number past
    // the last.
    auto *Script = (SHELL_SCRIPT *)PoolAllocZero(sizeof(SHELL_SCRIPT));
    InitEmptyList(&Script->LineList);
    InitEmptyList(&Script->LoopVariableList);
    std::u16string Name = u"fs0:\\test.nsh";
    Script->ScriptName = (CHAR16 *)PoolAllocCopy((Name.size() + 1) * 2, Name.c_str());
    UINTN Number = 0;
    for (const std::u16string &Text : Lines) {
      auto *Line = (SHELL_SCRIPT_LINE *)PoolAllocZero(sizeof(SHELL_SCRIPT_LINE));
      Line->LineNumber = ++Number;
      Line->LineText = (CHAR16 *)PoolAllocCopy((Text.size() + 1) * 2, Text.c_str());
      LinkAtListBack(&Script->LineList, &Line->Link);
      if (Number == Current) {
        Script->CurrentLine = Line;
      }
    }
    EXPECT_EQ(ShellScriptStackPush(Script), EFI_SUCCESS);
    return Script;
  }
  // The number of the current line, 0 past the end.
  static UINTN At(const SHELL_SCRIPT *Script) {
    return Script->CurrentLine != nullptr ? Script->CurrentLine->LineNumber : 0;
  }
  // Runs the command with the words of CommandLine.
  SHELL_STATUS Run(const std::u16string &CommandLine) {
    Words Line(CommandLine);
    Fake.Parameters.Argv = Line.Data();
    Fake.Parameters.Argc = Line.Count();
    SHELL_STATUS Status = IfCommandHandler(nullptr, gST);
    // Line owns the words and dies on return, so the pointers into it are dropped here.
    Fake.Parameters.Argv = nullptr;
    Fake.Parameters.Argc = 0;
    return Status;
  }
};

const std::vector<std::u16string> kNested = {
    u"if %1 == a then",          // 1
    u"  echo first",             // 2
    u"  if %2 == b then",        // 3
    u"    echo inner",           // 4
    u"  else",                   // 5
    u"    echo inner else",      // 6
    u"  endif",                  // 7
    u"else",                     // 8
    u"  echo outer else",        // 9
    u"endif",                    // 10
    u"echo after",               // 11
};

TEST_F(IfCommand, TrueStaysAndFalseLandsAfterTheBlocksOwnElse) {
  SHELL_SCRIPT *Script = Push(kNested);
  EXPECT_EQ(Run(u"if a == a then"), SHELL_SUCCESS);
  EXPECT_EQ(At(Script), 1u);
  EXPECT_EQ(Run(u"if a == b then"), SHELL_SUCCESS);
  EXPECT_EQ(At(Script), 9u);
  EXPECT_EQ(TakeOutput(), u"");
}

TEST_F(IfCommand, FalseWithoutElseLandsAfterTheEndif) {
  SHELL_SCRIPT *Script = Push({
      u"if x == y then",  // 1
      u"  if x == x then",
      u"  else",
      u"  endif",
      u"\tEndIf # the outer one",  // 5
      u"echo after",
  });
  EXPECT_EQ(Run(u"if x == y then"), SHELL_SUCCESS);
  EXPECT_EQ(At(Script), 6u);

  SHELL_SCRIPT *Inner = Push(kNested, 3);
  EXPECT_EQ(Run(u"if b == c then"), SHELL_SUCCESS);
  EXPECT_EQ(At(Inner), 6u);
}

TEST_F(IfCommand, AnEndifOnTheLastLineLeavesTheScriptEnded) {
  SHELL_SCRIPT *Script = Push({u"if 1 == 2 then", u"echo never", u"endif"});
  EXPECT_EQ(Run(u"if 1 == 2 then"), SHELL_SUCCESS);
  EXPECT_EQ(Script->CurrentLine, nullptr);
}

TEST_F(IfCommand, OnlyWholeTagWordsCount) {
  SHELL_SCRIPT *Script = Push({
      u"if a == b then",  // 1
      u"endifx",          // not a tag
      u"echo endif",      // not a tag either
      u"endif\tx",        // a tab does not end the word
      u"ifx",
      u"ELSE",            // 6
      u"endif",
  });
  EXPECT_EQ(Run(u"if a == b then"), SHELL_SUCCESS);
  EXPECT_EQ(At(Script), 7u);
}

TEST_F(IfCommand, ErrorsLeaveTheLineWhereItWas) {
  SHELL_SCRIPT *Script = Push({u"x", u"if a == b then", u"echo no endif"}, 2);
  EXPECT_EQ(Run(u"if a == b then"), SHELL_DEVICE_ERROR);
  EXPECT_EQ(TakeOutput(), u"No matching 'EndIf' for 'If' statement found. Line: 2\r\n");
  EXPECT_EQ(At(Script), 2u);

  Script = Push({u"if a == b then", u"endif"});
  EXPECT_EQ(Run(u"if a"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"if: Too few arguments\r\n");
  EXPECT_EQ(Run(u"if a == b"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"No matching 'Then' for 'If' statement found. Line: 1\r\n");
  EXPECT_EQ(Run(u"if isint (5) then"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"Syntax after analyzing isint\r\n");
  EXPECT_EQ(Run(u"if a == b then echo"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), u"if: Then cannot be followed by anything\r\n");
  EXPECT_EQ(At(Script), 1u);
}

TEST_F(IfCommand, OutsideAScript) {
  EXPECT_EQ(Run(u"if a == a then"), SHELL_UNSUPPORTED);
  EXPECT_EQ(TakeOutput(), u"The command 'if' is incorrect outside of a script\r\n");
  EXPECT_EQ(IfSkipToElseOrEndif(FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(IfSkipToElseOrEndif(TRUE), EFI_SUCCESS);
}

TEST_F(IfCommand, SkipWithoutAnEndFails) {
  SHELL_SCRIPT *Script = Push({u"if a == b then", u"if c == d then", u"endif"});
  EXPECT_EQ(IfSkipToElseOrEndif(FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(At(Script), 1u);
  EXPECT_EQ(IfSkipToElseOrEndif(TRUE), EFI_SUCCESS);
  EXPECT_EQ(At(Script), 1u);
}

TEST_F(IfCommand, ConditionsReachTheFolderAndTheVariables) {
  Fake.Env[u"profiles"] = u";Debug1;";
  SHELL_SCRIPT *Script = Push({u"if exist a.txt then", u"else", u"endif"});
  EXPECT_EQ(Run(u"if not exist a.txt or not profile(Debug1) then"), SHELL_SUCCESS);
  EXPECT_EQ(At(Script), 3u);
  Script->CurrentLine = BASE_CR(GetFirstNode(&Script->LineList), SHELL_SCRIPT_LINE, Link);
  EXPECT_EQ(Run(u"if /i exist A.TXT and profile(Debug1) then"), SHELL_SUCCESS);
  EXPECT_EQ(At(Script), 1u);
  EXPECT_EQ(TakeOutput(), u"");
}

}  // namespace
