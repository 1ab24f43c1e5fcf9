// Frames from the wire through the header checks and reassembly: each
// input is a run of frames (a length byte pair, a cast class, then the
// frame), with a clock tick between some of them. Whatever comes out must
// be a datagram whose info agrees with its size, and the table's counts
// must stay inside the caps; the sanitizers watch every block.
#include <Library/NetLib.h>

#include <LibraryPlatform.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Ip4Input.h"

namespace {

INTN FixedCast(VOID *Context, IP4_ADDR, IP4_ADDR) { return *static_cast<const INTN *>(Context); }
[[maybe_unused]] INTN kLocal = IP4_LOCAL_HOST;

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformOnce();
  IP4_ASSEMBLE_TABLE Table;
  Ip4AssemblyTableInit(&Table);
  while (Size >= 3) {
    size_t Length = ((size_t)Data[0] << 8 | Data[1]) % 2048;
    uint8_t Control = Data[2];
    Data += 3;
    Size -= 3;
    if (Length > Size) Length = Size;
    if (Control & 0x80) Ip4AssemblyTableTick(&Table);
    if (Length == 0) continue;
    NET_BUFFER *Packet = NetBufNew((UINT32)Length);
    Check(Packet != nullptr);
    std::memcpy(NetBufClaimSpace(Packet, (UINT32)Length, NET_BUF_TAIL), Data, Length);
    Data += Length;
    Size -= Length;
    INTN Cast = Control & 7;
    EFI_STATUS Status = Ip4PacketCheck(&Table, &Packet, 0, FixedCast, &Cast);
    if (Status == EFI_SUCCESS) {
      Check(Packet != nullptr && Packet->Ip.Ip4 != nullptr);
      Check(IP4_GET_CLIP_INFO(Packet)->Length == (INTN)Packet->TotalSize);
      if (Packet->Ip.Ip4->Protocol == IP4_PROTO_ICMP &&
          Ip4IcmpClassify(Packet) == Ip4IcmpAction::EchoRequest) {
        NET_BUFFER *Reply = Ip4IcmpEchoReply(Packet, IP4_LOCAL_HOST);
        if (Reply != nullptr) {
          Check(NetBufSum16(Reply) == 0xFFFF);
          NetBufRelease(Reply);
        }
      } else {
        Ip4IcmpClassify(Packet);
      }
    }
    if (Packet != nullptr) NetBufRelease(Packet);
    Check(Table.Records <= IP4_ASSEMBLE_MAX_RECORDS && Table.Fragments <= IP4_ASSEMBLE_MAX_FRAGMENTS);
  }
  Ip4AssemblyTableClean(&Table);
  Check(Table.Records == 0 && Table.Fragments == 0);
  return 0;
}
