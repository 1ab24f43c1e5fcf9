// The network namespace a TAP test runs in: made for the test, entered by
// the test's thread (and so by what it starts), left and deleted at the end.
// Names carry the process id so that namespaces of runs that died before
// their tear-down can be told apart and removed.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace Ip4TapTest {

inline int Shell(const std::string &Command) { return std::system((Command + " >/dev/null 2>&1").c_str()); }

// Deletes the namespaces named Prefix<pid> whose process is gone, and those
// of this process.
inline void RemoveStaleNamespaces(std::initializer_list<const char *> Prefixes) {
  FILE *Pipe = popen("ip netns list 2>/dev/null", "r");
  char Line[256];
  std::vector<std::string> Stale;
  while (Pipe != nullptr && std::fgets(Line, sizeof(Line), Pipe) != nullptr) {
    char Name[64] = {};
    if (std::sscanf(Line, "%63s", Name) != 1) continue;
    for (const char *Prefix : Prefixes) {
      int Pid = 0;
      if (std::sscanf(Name, (std::string(Prefix) + "%d").c_str(), &Pid) == 1 &&
          (Pid == getpid() || kill(Pid, 0) != 0)) {
        Stale.push_back(Name);
        break;
      }
    }
  }
  if (Pipe != nullptr) pclose(Pipe);
  for (const std::string &Name : Stale) Shell("ip netns del " + Name);
}

inline void SleepMs(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

// Waits up to three seconds for Device to report itself up.
inline bool LinkComesUp(const char *Device) {
  for (int I = 0; I < 300; I++) {
    if (Shell(std::string("ip -o link show ") + Device + " | grep -q 'state UP'") == 0) return true;
    SleepMs(10);
  }
  return false;
}

// Ends the background capture Pid (0: none) once it has written out what
// it holds.
inline void StopCapture(int &Pid) {
  if (Pid <= 0) return;
  SleepMs(100);
  kill(Pid, SIGINT);
  for (int I = 0; I < 100 && kill(Pid, 0) == 0; I++) SleepMs(10);
  Pid = 0;
}

class NetNamespace {
 public:
  // Makes the namespace and moves the calling thread into it; false when
  // either fails (Made() tells whether there is one to delete).
  bool Enter(const std::string &Name) {
    Name_ = Name;
    if (Shell("ip netns add " + Name) != 0) return false;
    Made_ = true;
    Original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int Fd = open(("/var/run/netns/" + Name).c_str(), O_RDONLY | O_CLOEXEC);
    if (Original_ < 0 || Fd < 0) {
      if (Fd >= 0) close(Fd);
      return false;
    }
    Inside_ = setns(Fd, CLONE_NEWNET) == 0;
    close(Fd);
    return Inside_;
  }
  // Back to the namespace the thread came from; the status of deleting the
  // test's one.
  int Leave() {
    if (Inside_) setns(Original_, CLONE_NEWNET);
    Inside_ = false;
    if (Original_ >= 0) close(Original_);
    Original_ = -1;
    if (!Made_) return 0;
    Made_ = false;
    return Shell("ip netns del " + Name_);
  }
  bool Made() const { return Made_; }

 private:
  std::string Name_;
  bool Made_ = false;
  bool Inside_ = false;
  int Original_ = -1;
};

}  // namespace Ip4TapTest
