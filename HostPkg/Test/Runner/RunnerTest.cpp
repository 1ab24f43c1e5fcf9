// tessel-run as a user starts it at a terminal: however it ends, the
// terminal is handed back as it was found.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Outcome {
  int ExitCode = -1;
  std::string Output;
  tcflag_t LocalFlags = 0;  // of the terminal, once the runner is gone
};

// Runs the runner with Arguments on a new pseudo-terminal (its standard
// input, output and error) and reads all it writes until it exits.
Outcome RunAtTerminal(const std::vector<std::string> &Arguments) {
  Outcome Result;
  int Master = -1;
  pid_t Child = forkpty(&Master, nullptr, nullptr, nullptr);
  if (Child == 0) {
    std::vector<char *> Argv;
    Argv.push_back(const_cast<char *>(TESSEL_RUNNER));
    for (const std::string &Argument : Arguments) {
      Argv.push_back(const_cast<char *>(Argument.c_str()));
    }
    Argv.push_back(nullptr);
    execv(TESSEL_RUNNER, Argv.data());
    _exit(127);
  }
  EXPECT_GT(Child, 0) << "forkpty: " << errno;
  if (Child < 0) {
    return Result;
  }
  char Buffer[4096];
  for (;;) {
    ssize_t Got = read(Master, Buffer, sizeof(Buffer));
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got <= 0) {
      break;  // EIO once the last holder of the terminal's other side is gone
    }
    Result.Output.append(Buffer, (size_t)Got);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  struct termios Settings {};
  EXPECT_EQ(tcgetattr(Master, &Settings), 0);
  Result.LocalFlags = Settings.c_lflag;
  close(Master);
  return Result;
}

// The console takes the terminal raw and draws on it before the folders and
// the image are set up; a failure after that must still give it back.
TEST(Runner, SetupFailuresAfterTheConsoleStartsRestoreTheTerminal) {
  struct Case {
    const char *What;
    std::vector<std::string> Arguments;
    int ExitCode;
    const char *Says;
  };
  const Case kCases[] = {
      {"missing folder", {"/nonexistent/Image.efi", "--fs", "/nonexistent/folder"}, 0xFE,
       "tessel-run: cannot use the folder /nonexistent/folder"},
      {"missing image", {"/nonexistent/Image.efi"}, 14 /* EFI_NOT_FOUND */,
       "tessel-run: cannot load /nonexistent/Image.efi"},
      // A driver named by module is looked for beside the image, with its
      // extension, and is loaded before it.
      {"missing driver", {"/nonexistent/Image.efi", "--driver", "NoSuchDriver"}, 0xFE,
       "tessel-run: cannot load the driver /nonexistent/NoSuchDriver.efi"},
      {"missing TAP device", {"/nonexistent/Image.efi", "--tap", "tsl-none9"}, 0xFE,
       "no network device tsl-none9 in this network namespace"},
  };
  for (const Case &Each : kCases) {
    SCOPED_TRACE(Each.What);
    Outcome Result = RunAtTerminal(Each.Arguments);
    EXPECT_EQ(Result.ExitCode, Each.ExitCode);
    EXPECT_NE(Result.Output.find(Each.Says), std::string::npos) << Result.Output;
    EXPECT_NE(Result.LocalFlags & ECHO, 0u);
    EXPECT_NE(Result.LocalFlags & ICANON, 0u);
    // Colours and the scroll region are reset before the message.
    EXPECT_NE(Result.Output.find("\x1b[r"), std::string::npos);
  }
}

}  // namespace
