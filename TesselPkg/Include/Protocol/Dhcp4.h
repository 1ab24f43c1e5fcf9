// The DHCPv4 client protocol and its service binding: one lease exchange
// per child, with the server's reply kept for its options.
#pragma once

#include <Protocol/ServiceBinding.h>
#include <Uefi.h>

// This GUID names the service binding, which creates and destroys children; the one below names
// the protocol that a child handle carries. A caller locates the binding first, asks it for a
// child, then opens the DHCP protocol on that child.
#define EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID \
  { 0x9D9A39D8, 0xBD42, 0x4A73, { 0xA4, 0xD5, 0x8E, 0xE9, 0x4B, 0xE1, 0x13, 0x80 } }
#define EFI_DHCP4_PROTOCOL_GUID \
  { 0x8A219718, 0x4EF5, 0x4761, { 0x91, 0xC8, 0xC0, 0xF0, 0x4B, 0xDA, 0x9E, 0x56 } }
inline constexpr EFI_GUID gEfiDhcp4ServiceBindingProtocolGuid = EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiDhcp4ProtocolGuid = EFI_DHCP4_PROTOCOL_GUID;

typedef struct _EFI_DHCP4_PROTOCOL EFI_DHCP4_PROTOCOL;

#pragma pack(1)
// One option in its wire form. Data is a variable tail: Length counts the data bytes alone, so an
// option with Length 4 takes 6 bytes while sizeof gives 3. Copy or skip by Length + 2, not by
// sizeof. The pad (0) and end (255) options are a lone OpCode byte, so Length must not be read for
// them.
typedef struct {
  UINT8 OpCode;
  UINT8 Length;
  UINT8 Data[1];
} EFI_DHCP4_PACKET_OPTION;

// The fixed part of a message, as on the wire (multi-byte fields in
// network order).
typedef struct {
  UINT8 OpCode;
  UINT8 HwType;
  UINT8 HwAddrLen;
  UINT8 Hops;
  // Four one-byte fields come first, so Xid sits at offset 4. Network order means its bytes need
  // swapping on a little-endian machine before it is used as a number.
  UINT32 Xid;
  UINT16 Seconds;
  UINT16 Reserved;
  EFI_IPv4_ADDRESS ClientAddr;
  EFI_IPv4_ADDRESS YourAddr;
  EFI_IPv4_ADDRESS ServerAddr;
  EFI_IPv4_ADDRESS GatewayAddr;
  // The field is 16 bytes whatever the hardware; HwAddrLen tells how many count, which is 6 for
  // Ethernet.
  UINT8 ClientHwAddr[16];
  CHAR8 ServerName[64];
  CHAR8 BootFileName[128];
} EFI_DHCP4_HEADER;

// Size is the buffer's, Length the message's (header, magic and options).
typedef struct {
  // The two lengths differ by more than slack, as Length leaves out these two leading fields. A
  // 300-byte message has Length 300 and needs a Size of at least 308.
  UINT32 Size;
  UINT32 Length;
  struct {
    EFI_DHCP4_HEADER Header;
    UINT32 Magik;
    // Start of the variable option area, at offset 248 of the packet. The declared single byte is
    // a placeholder, so a buffer has to be allocated by the message length rather than by sizeof.
    UINT8 Option[1];
  } Dhcp4;
} EFI_DHCP4_PACKET;
#pragma pack()
// 12 bytes up to Reserved, 16 of addresses, 16 of hardware address, 64 and 128 of names make 236.
// Without the byte packing above, or with a field changed, messages would no longer match the
// wire.
static_assert(sizeof(EFI_DHCP4_HEADER) == 236);
// 8 bytes of Size and Length plus the 236-byte header put the magic at 244.
static_assert(OFFSET_OF(EFI_DHCP4_PACKET, Dhcp4.Magik) == 244);

typedef enum {
  Dhcp4Stopped = 0,
  Dhcp4Init = 1,
  Dhcp4Selecting = 2,
  Dhcp4Requesting = 3,
  Dhcp4Bound = 4,
  Dhcp4Renewing = 5,
  Dhcp4Rebinding = 6,
  Dhcp4InitReboot = 7,
  Dhcp4Rebooting = 8
} EFI_DHCP4_STATE;

typedef enum {
  // Numbering starts at 1 and runs on to 12 for Dhcp4Fail, so inserting a name in the middle would
  // shift the later values that drivers and callers share.
  Dhcp4SendDiscover = 1,
  Dhcp4RcvdOffer,
  Dhcp4SelectOffer,
  Dhcp4SendRequest,
  Dhcp4RcvdAck,
  Dhcp4RcvdNak,
  Dhcp4SendDecline,
  Dhcp4BoundCompleted,
  Dhcp4EnterRenewing,
  Dhcp4EnterRebinding,
  Dhcp4AddressLost,
  Dhcp4Fail
} EFI_DHCP4_EVENT;

// Called by the driver as the exchange proceeds. The returned status steers it: success goes on,
// EFI_NOT_READY while selecting waits for more offers, and EFI_ABORTED ends the exchange.
// NewPacket lets the callback substitute a packet for the one in Packet.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_CALLBACK)(EFI_DHCP4_PROTOCOL *This, VOID *Context, EFI_DHCP4_STATE CurrentState,
                                              EFI_DHCP4_EVENT Dhcp4Event, EFI_DHCP4_PACKET *Packet,
                                              EFI_DHCP4_PACKET **NewPacket);

typedef struct {
  // The try count is also the number of entries in the timeout array after it, one wait in seconds
  // per try. With a count of 3 and waits of 2, 4 and 8, discovery gives up after 14 seconds. The
  // request pair works the same way.
  UINT32 DiscoverTryCount;
  UINT32 *DiscoverTimeout;
  UINT32 RequestTryCount;
  UINT32 *RequestTimeout;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_DHCP4_CALLBACK Dhcp4Callback;
  VOID *CallbackContext;
  UINT32 OptionCount;
  // An array of OptionCount pointers, not of options, because options vary in length and could not
  // be indexed.
  EFI_DHCP4_PACKET_OPTION **OptionList;
} EFI_DHCP4_CONFIG_DATA;
EFI_SIZE(EFI_DHCP4_CONFIG_DATA, 72, 36);

typedef struct {
  // Tells how far the rest can be relied on: the lease addresses and LeaseTime describe a lease
  // once the state has reached Dhcp4Bound.
  EFI_DHCP4_STATE State;
  EFI_DHCP4_CONFIG_DATA ConfigData;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_MAC_ADDRESS ClientMacAddress;
  EFI_IPv4_ADDRESS ServerAddress;
  EFI_IPv4_ADDRESS RouterAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 LeaseTime;
  EFI_DHCP4_PACKET *ReplyPacket;
} EFI_DHCP4_MODE_DATA;
EFI_SIZE(EFI_DHCP4_MODE_DATA, 144, 96);

typedef struct {
  EFI_IPv4_ADDRESS ListenAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 ListenPort;
} EFI_DHCP4_LISTEN_POINT;

typedef struct {
  EFI_STATUS Status;
  EFI_EVENT CompletionEvent;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  EFI_IPv4_ADDRESS GatewayAddress;
  // Number of elements in ListenPoints.
  UINT32 ListenPointCount;
  EFI_DHCP4_LISTEN_POINT *ListenPoints;
  UINT32 TimeoutValue;
  EFI_DHCP4_PACKET *Packet;
  UINT32 ResponseCount;
  // Replies vary in length, so ResponseList[1] is not the second one; indexing would step by
  // sizeof(EFI_DHCP4_PACKET), which is 249 bytes.
  EFI_DHCP4_PACKET *ResponseList;
} EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN;

typedef EFI_STATUS(EFIAPI *EFI_DHCP4_GET_MODE_DATA)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Dhcp4ModeData);
// Has to succeed before Start. A NULL Dhcp4CfgData gives up the configuration instead of setting
// one.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_CONFIGURE)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData);
// With a NULL CompletionEvent the call blocks until the exchange ends. With an event it returns
// early, and the outcome must be read through GetModeData after the event is signalled.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_START)(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_RENEW_REBIND)(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest,
                                                  EFI_EVENT CompletionEvent);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_RELEASE)(EFI_DHCP4_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_STOP)(EFI_DHCP4_PROTOCOL *This);
// Makes a new packet from SeedPacket: options whose codes are in DeleteList are dropped and those
// in AppendList added. The seed is left as it was, and the caller frees *NewPacket.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_BUILD)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *SeedPacket,
                                           UINT32 DeleteCount, UINT8 *DeleteList, UINT32 AppendCount,
                                           EFI_DHCP4_PACKET_OPTION *AppendList[], EFI_DHCP4_PACKET **NewPacket);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_TRANSMIT_RECEIVE)(EFI_DHCP4_PROTOCOL *This,
                                                      EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token);
// Fills PacketOptionList with pointers into Packet; EFI_BUFFER_TOO_SMALL
// with the count needed when *OptionCount is too small.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_PARSE)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *OptionCount,
                                           EFI_DHCP4_PACKET_OPTION *PacketOptionList[]);

struct _EFI_DHCP4_PROTOCOL {
  EFI_DHCP4_GET_MODE_DATA GetModeData;
  EFI_DHCP4_CONFIGURE Configure;
  EFI_DHCP4_START Start;
  EFI_DHCP4_RENEW_REBIND RenewRebind;
  EFI_DHCP4_RELEASE Release;
  EFI_DHCP4_STOP Stop;
  EFI_DHCP4_BUILD Build;
  EFI_DHCP4_TRANSMIT_RECEIVE TransmitReceive;
  EFI_DHCP4_PARSE Parse;
};
EFI_SIZE(EFI_DHCP4_PROTOCOL, 72, 36);
