/*
 * Switches a terminal to raw mode and puts it back, either through TerminalRestore or from a
 * handler when a terminating signal comes. The handler learns what to undo from globals: gRawFd
 * says that gSaved holds settings to restore, and gDrawing that the screen needs resetting.
 * Handlers stay installed after a restore, but then find nothing to undo.
 */
#include "Terminal.h"

#include <csignal>
#include <cstring>

#include <termios.h>
#include <unistd.h>

namespace Host::Console {

namespace {

// Read by the signal handler: plain globals set before it is installed.
int gRawFd = -1;
struct termios gSaved;
volatile sig_atomic_t gDrawing = 0;
bool gHandlersInstalled = false;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
struct sigaction gPrevious[sizeof(kSignals) / sizeof(kSignals[0])];

// Runs inside a signal handler, so it keeps to tcsetattr and write, which POSIX permits there.
void RestoreFromSignal() {
  if (gRawFd >= 0) {
    tcsetattr(gRawFd, TCSAFLUSH, &gSaved);
  }
  if (gDrawing) {
    static const char kReset[] = "\x1b[0m\x1b[r\x1b[?25h\r\n";
    ssize_t Ignored = write(STDOUT_FILENO, kReset, sizeof(kReset) - 1);
    (void)Ignored;
  }
}

void OnSignal(int Signal) {
  RestoreFromSignal();
  // Die of the signal as the process would have without us.
  for (size_t I = 0; I < sizeof(kSignals) / sizeof(kSignals[0]); I++) {
    if (kSignals[I] == Signal) {
      sigaction(Signal, &gPrevious[I], nullptr);
    }
  }
  // The signal is blocked while its handler runs, so this one is delivered on return, under the
  // disposition just put back.
  raise(Signal);
}

void InstallHandlers() {
  // A second pass would store OnSignal itself in gPrevious.
  if (gHandlersInstalled) {
    return;
  }
  gHandlersInstalled = true;
  for (size_t I = 0; I < sizeof(kSignals) / sizeof(kSignals[0]); I++) {
    struct sigaction Action;
    std::memset(&Action, 0, sizeof(Action));
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESETHAND;
    sigaction(kSignals[I], &Action, &gPrevious[I]);
  }
}

}  // namespace

bool TerminalEnterRaw(int Fd) {
  struct termios Settings;
  if (tcgetattr(Fd, &Settings) != 0) {
    return false;
  }
  // A repeated call must not overwrite the original settings with raw ones.
  if (gRawFd < 0) {
    gSaved = Settings;
  }
  Settings.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  Settings.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  Settings.c_cflag &= ~(tcflag_t)(CSIZE | PARENB);
  Settings.c_cflag |= CS8;
  // Output processing stays: the runner's own messages still end lines.
  Settings.c_cc[VMIN] = 1;
  Settings.c_cc[VTIME] = 0;
  if (tcsetattr(Fd, TCSAFLUSH, &Settings) != 0) {
    return false;
  }
  gRawFd = Fd;
  InstallHandlers();
  return true;
}

void TerminalSetDrawing(bool Drawing) {
  gDrawing = Drawing ? 1 : 0;
  if (Drawing) {
    InstallHandlers();
  }
}

void TerminalRestore() {
  if (gRawFd >= 0) {
    tcsetattr(gRawFd, TCSAFLUSH, &gSaved);
    gRawFd = -1;
  }
  gDrawing = 0;
}

}  // namespace Host::Console
