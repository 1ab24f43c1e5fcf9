// The IPv4 send path's header writer and fragmentation. The pieces of a
// datagram that does not fit the link view the caller's blocks (no payload
// is copied); each carries its own head room for its header.
#pragma once

#include <Library/NetLib.h>

#include "Ip4If.h"
#include "Ip4Input.h"

// Copies the options that belong in a piece (all of them in the first, only
// those with the copied flag in the others), padded with end-of-list to a
// multiple of 4. *BufLen 0 when nothing belongs; EFI_BUFFER_TOO_SMALL with
// the length needed when Buf is NULL or smaller; EFI_INVALID_PARAMETER for
// options that run past their length.
EFI_STATUS Ip4OptionsCopy(const UINT8 *Options, UINT32 OptionLen, BOOLEAN FirstFragment, UINT8 *Buf,
                          UINT32 *BufLen);

// Writes the wire header (Head in host order, with this piece's fragment
// field) and its options into Packet's head room and makes it Packet's Ip.
// EFI_BAD_BUFFER_SIZE when the head room is too small.
EFI_STATUS Ip4HeadPrepend(NET_BUFFER *Packet, IP4_HEAD *Head, const UINT8 *Options, UINT32 OptionLen);

// Hands one finished piece on; on success the piece is the callee's.
typedef EFI_STATUS (*IP4_PIECE_SEND)(NET_BUFFER *Piece, BOOLEAN IsCallersPacket, VOID *Context);

// Sends Packet (its payload; Head in host order) in as many pieces as a
// link payload of MaxPacketSize bytes needs: the last piece first, the
// caller's own packet, cut short, last. EFI_BAD_BUFFER_SIZE when not even
// eight payload bytes fit beside the options. When a piece fails, its error
// is returned; pieces handed on before stay with Send's owner to cancel.
EFI_STATUS Ip4Fragment(NET_BUFFER *Packet, IP4_HEAD *Head, const UINT8 *Options, UINT32 OptionLen,
                       UINT32 MaxPacketSize, IP4_PIECE_SEND Send, VOID *Context);

// The completion of the driver's own packets and of every piece after the
// first: the packet is released.
VOID Ip4TxSentBySystem(IP4_CHILD *IpInstance, NET_BUFFER *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                       VOID *Context);

// Sends a datagram whose interface and next hop are chosen, in pieces when
// it does not fit MaxPacketSize. CallBack reports the caller's own packet
// (the first piece); on failure the caller still owns Packet, CallBack is
// not called, and every piece already handed to the link is cancelled.
EFI_STATUS Ip4SendToHop(IP4_LINK_IF *Interface, IP4_NIC_SERVICE *Service, IP4_CHILD *IpInstance, NET_BUFFER *Packet,
                        IP4_HEAD *Head, const UINT8 *Options, UINT32 OptionLen, IP4_ADDR NextHop,
                        UINT32 MaxPacketSize, IP4_FRAME_CALLBACK CallBack, VOID *Context);
