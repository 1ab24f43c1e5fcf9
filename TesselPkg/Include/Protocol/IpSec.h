// The IPsec 2 protocol: a hook that IP drivers pass each datagram through,
// inbound and outbound, and that may hand back a new fragment table.
#pragma once

#include <Uefi.h>

#define EFI_IPSEC2_PROTOCOL_GUID \
  { 0xA3979E64, 0xACE8, 0x4DDC, { 0xBC, 0x07, 0x4D, 0x66, 0xB8, 0xFD, 0x09, 0x77 } }
inline constexpr EFI_GUID gEfiIpSec2ProtocolGuid = EFI_IPSEC2_PROTOCOL_GUID;

typedef struct _EFI_IPSEC2_PROTOCOL EFI_IPSEC2_PROTOCOL;

typedef enum { EfiIPsecInBound, EfiIPsecOutBound } EFI_IPSEC_TRAFFIC_DIR;

typedef struct {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_IPSEC_FRAGMENT_DATA;
EFI_SIZE(EFI_IPSEC_FRAGMENT_DATA, 16, 8);

// IpHead is the header in network order; LastHead its protocol field. The
// fragment table and count may be replaced; RecycleSignal, when set, is to
// be signalled once the replacement's buffers are no longer used.
typedef EFI_STATUS(EFIAPI *EFI_IPSEC_PROCESSEXT)(EFI_IPSEC2_PROTOCOL *This, EFI_HANDLE NicHandle, UINT8 IpVer,
                                                VOID *IpHead, UINT8 *LastHead, VOID **OptionsBuffer,
                                                UINT32 *OptionsLength, EFI_IPSEC_FRAGMENT_DATA **FragmentTable,
                                                UINT32 *FragmentCount, EFI_IPSEC_TRAFFIC_DIR TrafficDirection,
                                                EFI_EVENT *RecycleSignal);

struct _EFI_IPSEC2_PROTOCOL {
  EFI_IPSEC_PROCESSEXT ProcessExt;
  VOID *Process;  // the whole-packet form, which IPv4 does not use
  EFI_EVENT DisabledEvent;
  BOOLEAN DisabledFlag;
};
EFI_SIZE(EFI_IPSEC2_PROTOCOL, 32, 16);
