/*
 * Builds outgoing IPv4 headers in front of payloads and splits a payload too large for one frame.
 * A send enters at Ip4SendToHop, which puts the hop's details in a HopSend and gives Ip4Fragment a
 * callback. Each piece gets its header and filtered options from Ip4HeadPrepend, then goes through
 * the callback to the link layer. Pieces go out from the highest offset down, and the caller's own
 * packet, cut to the first piece, goes last.
 */
#include <Library/BaseMemoryLib.h>
#include <Library/ByteReader.h>
#include <Library/DebugLib.h>

#include "Ip4Output.h"

namespace {

constexpr UINT32 Round4(UINT32 Value) { return (Value + 3) & ~3u; }

void PutBe16(UINT8 *At, UINT16 Value) {
  At[0] = static_cast<UINT8>(Value >> 8);
  At[1] = static_cast<UINT8>(Value);
}

void PutBe32(UINT8 *At, UINT32 Value) {
  PutBe16(At, static_cast<UINT16>(Value >> 16));
  PutBe16(At + 2, static_cast<UINT16>(Value));
}

}  // namespace

// Keeps the options that belong in this fragment, padded with zeros to a multiple of 4: 7 kept
// bytes give 8. A NULL or short Buf gets EFI_BUFFER_TOO_SMALL with the needed size in *BufLen. If
// nothing is kept, it succeeds with length 0 and leaves Buf alone.
EFI_STATUS Ip4OptionsCopy(const UINT8 *Options, UINT32 OptionLen, BOOLEAN FirstFragment, UINT8 *Buf,
                          UINT32 *BufLen) {
  ASSERT_TEXT((BufLen != NULL) && (OptionLen <= 40), "(BufLen != ((void *) 0)) && (OptionLen <= 40)");
  if (BufLen == NULL || OptionLen > 40) {
    return EFI_INVALID_PARAMETER;
  }
  // Measure, then fill.
  UINT8 Copied[40];
  UINT32 Used = 0;
  ByteReader Reader(Options, OptionLen);
  UINT32 Cur = 0;
  while (Cur < OptionLen) {
    UINT8 Type = Reader.Le8(Cur);
    if (Type == 0) {
      break;
    }
    if (Type == 1) {
      Copied[Used++] = 1;
      Cur++;
      continue;
    }
    UINT8 Len = Reader.Le8(Cur + 1);
    // A length counts its own type and length bytes, so below 2 is malformed, and 0 would keep the
    // loop from advancing.
    if (Len < 2 || !Reader.Contains(Cur, Len)) {
      return EFI_INVALID_PARAMETER;
    }
    // The top bit of the type marks an option that every fragment must repeat; the others travel
    // in the first fragment only.
    if ((Type & 0x80) != 0 || FirstFragment) {
      MemCopy(Copied + Used, Options + Cur, Len);
      Used += Len;
    }
    Cur += Len;
  }
  if (Used == 0) {
    *BufLen = 0;
    return EFI_SUCCESS;
  }
  UINT32 Needed = Round4(Used);
  if (Buf == NULL || *BufLen < Needed) {
    *BufLen = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  MemZero(Buf, Needed);
  MemCopy(Buf, Copied, Used);
  *BufLen = Needed;
  return EFI_SUCCESS;
}

// Takes Head in host order and writes network order, working out header length, total length and
// checksum itself. The size check comes before head room is claimed, so an oversized packet is
// refused unchanged.
EFI_STATUS Ip4HeadPrepend(NET_BUFFER *Packet, IP4_HEAD *Head, const UINT8 *Options, UINT32 OptionLen) {
  UINT8 Copied[40];
  UINT32 Len = 0;
  if (OptionLen != 0) {
    Len = sizeof(Copied);
    EFI_STATUS Status = Ip4OptionsCopy(Options, OptionLen, (Head->Fragment & IP4_HEAD_OFFSET_MASK) == 0, Copied, &Len);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  UINT32 HeadLen = IP4_MIN_HEADLEN + Len;
  ASSERT(((Len % 4) == 0) && (HeadLen <= 60));
  UINT32 TotalLen = HeadLen + Packet->TotalSize;
  if (TotalLen > IP4_MAX_PACKET_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT8 *Wire = NetBufClaimSpace(Packet, HeadLen, NET_BUF_HEAD);
  if (Wire == NULL) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // Version 4 and the length in 32-bit words: 8 option bytes make 28, so 0x47.
  Wire[0] = static_cast<UINT8>(0x40 | (HeadLen / 4));
  Wire[1] = Head->Tos;
  PutBe16(Wire + 2, static_cast<UINT16>(TotalLen));
  PutBe16(Wire + 4, Head->Id);
  PutBe16(Wire + 6, Head->Fragment);
  Wire[8] = Head->Ttl;
  Wire[9] = Head->Protocol;
  // The checksum field must be zero while the header is summed.
  Wire[10] = 0;
  Wire[11] = 0;
  PutBe32(Wire + 12, Head->Src);
  PutBe32(Wire + 16, Head->Dst);
  if (Len != 0) {
    MemCopy(Wire + IP4_MIN_HEADLEN, Copied, Len);
  }
  // The sum is of 16-bit words as memory holds them; it goes back the same way.
  UINT16 Sum = static_cast<UINT16>(~NetBlockSum16(Wire, HeadLen));
  Wire[10] = static_cast<UINT8>(Sum);
  Wire[11] = static_cast<UINT8>(Sum >> 8);
  Packet->Ip.Ip4 = reinterpret_cast<IP4_HEAD *>(Wire);
  return EFI_SUCCESS;
}

// MaxPacketSize is the room after the 20-byte basic header, so options and payload share it.
// Head->Fragment is overwritten when splitting. Packet is never released here, even on failure.
EFI_STATUS Ip4Fragment(NET_BUFFER *Packet, IP4_HEAD *Head, const UINT8 *Options, UINT32 OptionLen,
                       UINT32 MaxPacketSize, IP4_PIECE_SEND Send, VOID *Context) {
  UINT32 OptionRoom = Round4(OptionLen);
  UINT32 TotalSize = Packet->TotalSize;
  if (static_cast<UINT64>(MaxPacketSize) + IP4_MIN_HEADLEN >= static_cast<UINT64>(TotalSize) + IP4_MIN_HEADLEN + OptionRoom) {
    EFI_STATUS Status = Ip4HeadPrepend(Packet, Head, Options, OptionLen);
    return EFI_ERROR(Status) ? Status : Send(Packet, TRUE, Context);
  }
  // Below this, Piece would be 0 or the subtraction would wrap.
  if (MaxPacketSize < OptionRoom + 8) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // Offsets are sent in units of 8 bytes. With 4000 bytes, room 1480 and no options, Piece is 1480
  // and Further is 2: offsets 2960 (1040 bytes), 1480, then 0.
  UINT32 Piece = (MaxPacketSize - OptionRoom) & ~7u;
  UINT32 Further = (TotalSize + Piece - 1) / Piece - 1;
  for (UINT32 Index = Further; Index >= 1; Index--) {
    UINT32 Offset = Index * Piece;
    UINT32 Length = Index == Further ? TotalSize - Offset : Piece;
    NET_BUFFER *Fragment = NetBufGetFragment(Packet, Offset, Length, IP4_MAX_HEADLEN);
    if (Fragment == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Head->Fragment = static_cast<UINT16>((Index == Further ? 0 : IP4_HEAD_MF_MASK) | (Offset / 8));
    EFI_STATUS Status = Ip4HeadPrepend(Fragment, Head, Options, OptionLen);
    if (!EFI_ERROR(Status)) {
      Status = Send(Fragment, FALSE, Context);
    }
    if (EFI_ERROR(Status)) {
      // A failed Send must leave the piece unreleased, since it is released here.
      NetBufRelease(Fragment);
      return Status;
    }
  }
  // Only now may the tail go, as the later pieces were taken from it.
  NetBufCut(Packet, TotalSize - Piece, NET_BUF_TAIL);
  Head->Fragment = IP4_HEAD_MF_MASK;
  EFI_STATUS Status = Ip4HeadPrepend(Packet, Head, Options, OptionLen);
  return EFI_ERROR(Status) ? Status : Send(Packet, TRUE, Context);
}

// Completion for the extra pieces: drops the piece whatever its status, and leaves the whole
// packet in Context to the caller's callback.
VOID Ip4TxSentBySystem(IP4_CHILD *IpInstance, NET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                       VOID *Context) {
  NetBufRelease(Packet);
}

namespace {

struct HopSend {
  IP4_LINK_IF *Interface;
  IP4_NIC_SERVICE *Service;
  IP4_CHILD *IpInstance;
  NET_BUFFER *Whole;
  IP4_ADDR NextHop;
  IP4_FRAME_CALLBACK CallBack;
  VOID *Context;
  // Set once the link accepts an extra piece, so that a later failure knows there is something to
  // cancel.
  BOOLEAN PiecesHanded;
};

EFI_STATUS HopSendPiece(NET_BUFFER *Piece, BOOLEAN IsCallersPacket, VOID *Context) {
  HopSend *Send = static_cast<HopSend *>(Context);
  if (IsCallersPacket) {
    return Ip4LinkSend(Send->Interface, Send->IpInstance, Piece, Send->NextHop, Send->CallBack, Send->Context,
                       Send->Service);
  }
  // The pieces carry the whole packet as their context, so that a failure
  // further on can cancel them all.
  EFI_STATUS Status = Ip4LinkSend(Send->Interface, Send->IpInstance, Piece, Send->NextHop, Ip4TxSentBySystem,
                                  Send->Whole, Send->Service);
  if (!EFI_ERROR(Status)) {
    Send->PiecesHanded = TRUE;
  }
  return Status;
}

}  // namespace

EFI_STATUS Ip4SendToHop(IP4_LINK_IF *Interface, IP4_NIC_SERVICE *Service, IP4_CHILD *IpInstance, NET_BUFFER *Packet,
                        IP4_HEAD *Head, const UINT8 *Options, UINT32 OptionLen, IP4_ADDR NextHop,
                        UINT32 MaxPacketSize, IP4_FRAME_CALLBACK CallBack, VOID *Context) {
  HopSend Send = {Interface, Service, IpInstance, Packet, NextHop, CallBack, Context, FALSE};
  EFI_STATUS Status = Ip4Fragment(Packet, Head, Options, OptionLen, MaxPacketSize, HopSendPiece, &Send);
  if (EFI_ERROR(Status) && Send.PiecesHanded) {
    Ip4LinkCancel(Interface, Status, Ip4FrameOfPacket, Packet);
  }
  return Status;
}
