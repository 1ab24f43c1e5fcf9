// The parts of the IPv4 protocol's interface that lower layers share.
#pragma once

#include <Uefi.h>

// One piece of a packet; the same shape as the network buffers' blocks, so
// fragment tables pass between the layers unchanged.
typedef struct {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_IP4_FRAGMENT_DATA;
EFI_SIZE(EFI_IP4_FRAGMENT_DATA, 16, 8);
