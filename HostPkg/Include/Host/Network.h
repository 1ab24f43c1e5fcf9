// The network below IPv4: virtual NICs (simple network with its mode and
// status, adapter information for the media state, a device path with PCI
// and MAC nodes), a managed network service and protocol on each, ARP done
// for real over the NIC's link, a DHCPv4 client that leases an address over
// it, and the deferred procedure call protocol.
//
// A NIC's frames travel over a Link: an in-process scripted peer on the
// virtual clock (with a fault injector), or a TAP device whose peer is the
// host kernel, on the real clock.
#pragma once

#include <Uefi.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Host::Network {

using Frame = std::vector<UINT8>;
using MacAddress = std::array<UINT8, 6>;

// An Ethernet frame: destination, source, type, payload.
Frame EtherFrame(const UINT8 *Dest, const UINT8 *Src, UINT16 Type, const UINT8 *Payload, size_t Length);

// Carries whole Ethernet frames (destination MAC first, no frame check
// sequence) between a NIC and its peer.
class Link {
 public:
  virtual ~Link() = default;
  virtual void Send(const Frame &Out) = 0;
  // The next frame that has arrived by now; false when none has.
  virtual bool Receive(Frame &In) = 0;
};

// What happens to one frame on a scripted link.
enum class Fault { None, Drop, Duplicate, Reorder, Corrupt };

// The in-process peer: sees every frame the NIC sends, answers through
// Inject, and can fault frames in either direction. Delivery to the NIC is
// timed on the platform clock (virtual time in tests).
class ScriptedPeer : public Link {
 public:
  void Send(const Frame &Out) override;
  bool Receive(Frame &In) override;

  // A frame for the NIC, arriving LatencyNs (plus Delay) from now.
  void Inject(Frame In, UINT64 DelayNs = 0);
  // Answers ARP requests for Ip (host order) with Mac, as a host on the link.
  void AddHost(UINT32 Ip, const MacAddress &Mac);

  // Frames that reached the peer, in order (after faults on the way there).
  std::vector<Frame> Seen;
  // Called for every frame that reaches the peer, after the ARP answers.
  std::function<void(ScriptedPeer &, const Frame &)> OnFrame;
  // Chooses the fault for each frame: ToNic tells the direction, Index
  // counts the frames of that direction from 0.
  std::function<Fault(bool ToNic, UINT64 Index)> Injector;
  UINT64 LatencyNs = 1000 * 1000;

 private:
  struct Pending {
    UINT64 DueNs;
    Frame Data;
  };
  void Arrive(const Frame &Out);
  void Queue(Frame In, UINT64 DelayNs);
  std::deque<Pending> ToNic_;
  std::vector<std::pair<UINT32, MacAddress>> Hosts_;
  UINT64 SentCount_ = 0;
  UINT64 ToNicCount_ = 0;
  bool HoldOut_ = false;
  Frame HeldOut_;
  bool HoldIn_ = false;
  Frame HeldIn_;
};

// A TAP device of this network namespace, opened by name; the kernel is the
// peer. nullptr, with the reason in Problem, when it cannot be opened.
std::unique_ptr<Link> OpenTap(const std::string &Name, std::string &Problem);

struct NicOptions {
  MacAddress Mac = {0x02, 0x00, 0x00, 0x5E, 0x00, 0x01};
  UINT32 Mtu = 1500;
  // The adapter information protocol with the media-state block.
  bool AdapterInfo = true;
  bool MediaPresent = true;
  // The simple network's MediaPresentSupported.
  bool MediaPresentSupported = true;
  UINT8 PciDevice = 3;
};

// Installs a NIC over Link: simple network, device path, adapter information
// (when asked), the managed network, ARP and DHCPv4 service bindings, and (once) the
// deferred procedure call protocol. Returns the NIC's handle.
EFI_HANDLE AddNic(std::unique_ptr<Link> Over, const NicOptions &Options = {});
// The runner's --tap IFNAME; nullptr with the reason in Problem.
EFI_HANDLE AddTapNic(const std::string &Name, std::string &Problem);

// The cable: what the adapter information block and the simple network's
// MediaPresent report from now on.
void SetMediaPresent(EFI_HANDLE Nic, bool Present);

// Takes what has arrived on every NIC's link and delivers it, completes
// finished transmits, runs ARP's retries, then dispatches deferred calls.
// A periodic timer does this every 10 ms; tests may call it directly.
void Poll();

// Retries of an ARP request that gets no answer, and their spacing.
constexpr UINT32 kArpRetries = 3;
constexpr UINT64 kArpRetryNs = 500ULL * 1000 * 1000;

// Installs the deferred procedure call protocol (AddNic does it too).
void InstallDpc();

void Reset();

}  // namespace Host::Network
