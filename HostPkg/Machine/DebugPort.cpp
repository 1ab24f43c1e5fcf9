// The debug port at 0x402: answers 0xE9 to a read, as the hypervisor's debug
// console does, and collects what is written as text, which tests read and
// the runner can mirror to a file.
#include <Host/Machine.h>
#include <Host/Platform.h>

#include "MachineInternal.h"

#include <cstdio>
#include <memory>
#include <string>

namespace Host::Machine {
namespace {

constexpr size_t kMaxText = 16u << 20;
constexpr const char kAssertPrefix[] = "ASSERT ";

UINT8 gAnswer = kDebugPortPresent;
std::FILE *gLog = nullptr;
bool gLogFlushRegistered = false;

struct DebugPortText {
  std::string All;
  std::string Line;  // the line being written, for the assertion watch
};

DebugPortText &Text() {
  static DebugPortText State;
  return State;
}

void DebugPortFlushLog() {
  if (gLog != nullptr) {
    std::fflush(gLog);
  }
}

void DebugPortPut(char Byte) {
  std::string &All = Text().All;
  std::string &Line = Text().Line;
  if (All.size() >= kMaxText) {
    All.erase(0, kMaxText / 2);
  }
  All.push_back(Byte);
  if (gLog != nullptr) {
    std::fputc(Byte, gLog);
  }
  if (Byte != '\n') {
    // Only the start of a line matters to the watch; a runaway line without
    // newlines must not grow without bound.
    if (Line.size() < 1024) {
      Line.push_back(Byte);
    }
    return;
  }
  // Whole lines reach the file, so a run that ends abruptly leaves every
  // line it finished.
  DebugPortFlushLog();
  if (Line.compare(0, sizeof(kAssertPrefix) - 1, kAssertPrefix) == 0) {
    Internal::AssertLineWritten(Line, Internal::TrapActive());
  }
  Line.clear();
}

class DebugPortDevice final : public PortDevice {
 public:
  UINT32 Read(UINT16, UINT8) override { return 0xFFFFFF00u | gAnswer; }
  // The console takes bytes; the upper bytes of a wider write belong to
  // the ports above it.
  void Write(UINT16, UINT8, UINT32 Value) override { DebugPortPut((char)(Value & 0xFF)); }
};

}  // namespace

void SetDebugPortAnswer(UINT8 Answer) { gAnswer = Answer; }

std::string DebugText() { return Text().All; }

void ClearDebugText() { Text().All.clear(); }

bool SetDebugLog(const std::string &Path) {
  if (gLog != nullptr) {
    std::fclose(gLog);
    gLog = nullptr;
  }
  if (Path.empty()) {
    return true;
  }
  gLog = std::fopen(Path.c_str(), "w");
  if (gLog == nullptr) {
    return false;
  }
  if (!gLogFlushRegistered) {
    gLogFlushRegistered = true;
    AtEndOfRun(DebugPortFlushLog);
  }
  return true;
}

namespace Internal {

void DebugPortReset() {
  gAnswer = kDebugPortPresent;
  Text().All.clear();
  Text().Line.clear();
  SetDebugLog("");
}

void DebugPortAttach() { AttachPortDevice(kDebugPort, 1, std::make_shared<DebugPortDevice>()); }

}  // namespace Internal
}  // namespace Host::Machine
