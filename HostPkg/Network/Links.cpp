// The links a NIC runs over: the scripted peer (timed on the platform
// clock, with faults) and a TAP device of this namespace.
#include <Host/Platform.h>

#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "NetworkInternal.h"

namespace Host::Network {

// Builds Ethernet frames and carries them between a NIC and one of two links. With the scripted
// peer, a frame from the NIC passes an optional fault injector, is recorded, may draw an ARP reply
// and is shown to a callback; frames for the NIC pass the same injector and queue until the clock
// reaches their due time. The TAP link moves whole frames through a non-blocking descriptor
// instead. Either way Receive returns false when nothing is ready, so the caller has to poll.
Frame EtherFrame(const UINT8 *Dest, const UINT8 *Src, UINT16 Type, const UINT8 *Payload, size_t Length) {
  Frame Out(Dest, Dest + 6);
  Out.insert(Out.end(), Src, Src + 6);
  Out.push_back((UINT8)(Type >> 8));
  Out.push_back((UINT8)Type);
  Out.insert(Out.end(), Payload, Payload + Length);
  return Out;
}

// --- Scripted peer -----------------------------------------------------------

void ScriptedPeer::Send(const Frame &Out) {
  // The injector is told the direction (false: from the NIC) and a zero-based index kept per
  // direction. Dropped and held frames count too, so index 2 is the third frame sent whatever
  // became of the first two.
  Fault Chosen = Injector ? Injector(false, SentCount_) : Fault::None;
  SentCount_++;
  switch (Chosen) {
    case Fault::Drop:
      return;
    case Fault::Duplicate:
      Arrive(Out);
      Arrive(Out);
      break;
    case Fault::Reorder:
      // Held back until the next frame has gone by.
      HoldOut_ = true;
      HeldOut_ = Out;
      return;
    case Fault::Corrupt: {
      Frame Bad = Out;
      // Only the last byte is inverted, so the length stays; an empty frame is left alone because
      // size() - 1 would wrap.
      if (!Bad.empty()) Bad[Bad.size() - 1] ^= 0xFF;
      Arrive(Bad);
      break;
    }
    case Fault::None:
      Arrive(Out);
      break;
  }
  // The held frame follows the current one: A held, then B sent, arrives as B, A. A dropped frame
  // has returned above and so does not release it.
  if (HoldOut_ && Chosen != Fault::Reorder) {
    HoldOut_ = false;
    Arrive(HeldOut_);
  }
}

void ScriptedPeer::Arrive(const Frame &Out) {
  Seen.push_back(Out);
  ByteReader Wire(Out.data(), Out.size());
  auto Be16 = [&](UINT64 At) { return (UINT16)((Wire.Le8(At) << 8) | Wire.Le8(At + 1)); };
  // An ARP request for one of our hosts gets its answer.
  if (Out.size() >= kEtherHeader + 28 && Be16(12) == kEtherArp && Be16(kEtherHeader + 6) == 1) {
    const UINT8 *Arp = Out.data() + kEtherHeader;
    UINT32 Target = ((UINT32)Arp[24] << 24) | ((UINT32)Arp[25] << 16) | ((UINT32)Arp[26] << 8) | Arp[27];
    for (const auto &[Ip, Mac] : Hosts_) {
      if (Ip != Target) continue;
      // The leading bytes say Ethernet, IPv4 (0x0800), address lengths 6 and 4, and operation 2, a
      // reply.
      UINT8 Reply[28] = {0, 1, 8, 0, 6, 4, 0, 2};
      std::memcpy(Reply + 8, Mac.data(), 6);
      std::memcpy(Reply + 14, Arp + 24, 4);
      // The asker's MAC and IP lie side by side (6 + 4 bytes), so one copy makes them the reply's
      // target.
      std::memcpy(Reply + 18, Arp + 8, 10);
      Inject(EtherFrame(Arp + 8, Mac.data(), kEtherArp, Reply, sizeof(Reply)));
    }
  }
  if (OnFrame) {
    OnFrame(*this, Out);
  }
}

void ScriptedPeer::AddHost(UINT32 Ip, const MacAddress &Mac) { Hosts_.push_back({Ip, Mac}); }

void ScriptedPeer::Inject(Frame In, UINT64 DelayNs) {
  Fault Chosen = Injector ? Injector(true, ToNicCount_) : Fault::None;
  ToNicCount_++;
  switch (Chosen) {
    case Fault::Drop:
      return;
    case Fault::Duplicate:
      Queue(In, DelayNs);
      Queue(In, DelayNs);
      break;
    case Fault::Reorder:
      HoldIn_ = true;
      HeldIn_ = In;
      return;
    case Fault::Corrupt:
      if (!In.empty()) In[In.size() - 1] ^= 0xFF;
      Queue(In, DelayNs);
      break;
    case Fault::None:
      Queue(In, DelayNs);
      break;
  }
  // The held frame is queued with the delay of the frame that released it, not its own.
  if (HoldIn_) {
    HoldIn_ = false;
    Queue(HeldIn_, DelayNs);
  }
}

void ScriptedPeer::Queue(Frame In, UINT64 DelayNs) {
  ToNic_.push_back({Clock::NowNs() + LatencyNs + DelayNs, std::move(In)});
}

// The whole queue is searched because delays differ: a frame due now may stand behind one due
// later. Among due frames the one queued first wins.
bool ScriptedPeer::Receive(Frame &In) {
  UINT64 Now = Clock::NowNs();
  for (auto It = ToNic_.begin(); It != ToNic_.end(); ++It) {
    if (It->DueNs <= Now) {
      In = std::move(It->Data);
      ToNic_.erase(It);
      return true;
    }
  }
  return false;
}

// --- TAP ---------------------------------------------------------------------

namespace {

class TapLink : public Link {
 public:
  explicit TapLink(int Fd) : Fd_(Fd) {}
  ~TapLink() override { close(Fd_); }
  void Send(const Frame &Out) override {
    // A full queue of the device drops the frame, as a wire would.
    ssize_t Written = write(Fd_, Out.data(), Out.size());
    (void)Written;
  }
  bool Receive(Frame &In) override {
    In.resize(65536);
    ssize_t Got = read(Fd_, In.data(), In.size());
    // Covers a failed read (-1, also when nothing is waiting) as well as a frame too short for its
    // header.
    if (Got < (ssize_t)kEtherHeader) {
      In.clear();
      return false;
    }
    In.resize((size_t)Got);
    return true;
  }

 private:
  int Fd_;
};

}  // namespace

std::unique_ptr<Link> OpenTap(const std::string &Name, std::string &Problem) {
  if (Name.empty() || Name.size() >= IFNAMSIZ) {
    Problem = "the TAP device name must have 1 to " + std::to_string(IFNAMSIZ - 1) + " characters";
    return nullptr;
  }
  // Attaching by name would make a new device; only one that the namespace
  // already has is taken.
  if (if_nametoindex(Name.c_str()) == 0) {
    Problem = "no network device " + Name + " in this network namespace";
    return nullptr;
  }
  int Fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    Problem = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
    return nullptr;
  }
  struct ifreq Request;
  std::memset(&Request, 0, sizeof(Request));
  // IFF_NO_PI leaves out the packet information prefix, so each read starts at the Ethernet
  // header.
  Request.ifr_flags = IFF_TAP | IFF_NO_PI;
  // The terminating zero comes from the memset, and the length check above left room for it.
  std::memcpy(Request.ifr_name, Name.c_str(), Name.size());
  if (ioctl(Fd, TUNSETIFF, &Request) < 0) {
    Problem = "cannot attach to TAP device " + Name + ": " + std::strerror(errno);
    close(Fd);
    return nullptr;
  }
  return std::make_unique<TapLink>(Fd);
}

}  // namespace Host::Network
