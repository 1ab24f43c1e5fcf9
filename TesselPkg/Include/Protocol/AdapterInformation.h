// Adapter information protocol (UEFI 2.4 and later): typed information
// blocks of a network or storage adapter, named by GUIDs.
#pragma once

#include <Uefi.h>

// Lets a caller ask an adapter which kinds of information it supports, then read or set a block of
// one kind. A GUID selects the kind and thereby the structure behind the untyped block pointer, so
// GUID and structure must be matched by the caller. GetSupportedTypes yields the GUIDs that can be
// handed to GetInformation.
#define EFI_ADAPTER_INFORMATION_PROTOCOL_GUID \
  { 0xE5DD1403, 0xD622, 0xC24E, { 0x84, 0x88, 0xC7, 0x1B, 0x17, 0xF5, 0xE8, 0x02 } }
#define EFI_ADAPTER_INFO_MEDIA_STATE_GUID \
  { 0xD7C74207, 0xA831, 0x4A26, { 0xB1, 0xF5, 0xD1, 0x93, 0x06, 0x5C, 0xE8, 0xB6 } }
#define EFI_ADAPTER_INFO_NETWORK_BOOT_GUID \
  { 0x1FBD2960, 0x4130, 0x41E5, { 0x94, 0xAC, 0xD2, 0xCF, 0x03, 0x7F, 0xB3, 0x7C } }
#define EFI_ADAPTER_INFO_SAN_MAC_ADDRESS_GUID \
  { 0x114DA5EF, 0x2CF1, 0x4E12, { 0x9B, 0xBB, 0xC4, 0x70, 0xB5, 0x52, 0x05, 0xD9 } }
#define EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID \
  { 0x4BD56BE3, 0x4975, 0x4D8A, { 0xA0, 0xAD, 0xC4, 0x91, 0x20, 0x4B, 0x5D, 0x4D } }
// Being inline, these constants can sit in a header that many sources include and still have one
// address across the program.
inline constexpr EFI_GUID gEfiAdapterInformationProtocolGuid = EFI_ADAPTER_INFORMATION_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiAdapterInfoMediaStateGuid = EFI_ADAPTER_INFO_MEDIA_STATE_GUID;
inline constexpr EFI_GUID gEfiAdapterInfoNetworkBootGuid = EFI_ADAPTER_INFO_NETWORK_BOOT_GUID;
inline constexpr EFI_GUID gEfiAdapterInfoSanMacAddressGuid = EFI_ADAPTER_INFO_SAN_MAC_ADDRESS_GUID;
inline constexpr EFI_GUID gEfiAdapterInfoUndiIpv6SupportGuid = EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID;

typedef struct {
  // EFI_STATUS is as wide as UINTN, so this block is 8 bytes in a 64-bit build and 4 in a 32-bit
  // one.
  EFI_STATUS MediaState;
} EFI_ADAPTER_INFO_MEDIA_STATE;

typedef struct {
  // The first five flags tell what the adapter is capable of; the last three tell which kind of
  // boot it is currently set up for.
  BOOLEAN iScsiIpv4BootCapablity;
  BOOLEAN iScsiIpv6BootCapablity;
  BOOLEAN FCoeBootCapablity;
  BOOLEAN OffloadCapability;
  BOOLEAN iScsiMpioCapability;
  BOOLEAN iScsiIpv4Boot;
  BOOLEAN iScsiIpv6Boot;
  BOOLEAN FCoeBoot;
} EFI_ADAPTER_INFO_NETWORK_BOOT;
// Eight one-byte BOOLEANs leave no padding, hence the same size in both builds.
EFI_SIZE(EFI_ADAPTER_INFO_NETWORK_BOOT, 8, 8);

typedef struct {
  EFI_MAC_ADDRESS SanMacAddress;
} EFI_ADAPTER_INFO_SAN_MAC_ADDRESS;

typedef struct {
  BOOLEAN Ipv6Support;
} EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT;

typedef struct _EFI_ADAPTER_INFORMATION_PROTOCOL EFI_ADAPTER_INFORMATION_PROTOCOL;

// *InformationBlock and *InfoTypesBuffer are pool blocks the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_GET_INFO)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                     EFI_GUID *InformationType, VOID **InformationBlock,
                                                     UINTN *InformationBlockSize);
// InformationType is not const, so the constants above need a copy or a cast before they can be
// passed.
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_SET_INFO)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                     EFI_GUID *InformationType, VOID *InformationBlock,
                                                     UINTN InformationBlockSize);
// The count is in GUIDs, not bytes: a count of 2 means a 32-byte buffer.
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                                EFI_GUID **InfoTypesBuffer,
                                                                UINTN *InfoTypesBufferCount);

struct _EFI_ADAPTER_INFORMATION_PROTOCOL {
  EFI_ADAPTER_INFO_GET_INFO GetInformation;
  EFI_ADAPTER_INFO_SET_INFO SetInformation;
  EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES GetSupportedTypes;
};
EFI_SIZE(EFI_ADAPTER_INFORMATION_PROTOCOL, 24, 12);
