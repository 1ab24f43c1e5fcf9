// HII configuration routing protocol (UEFI 2.x): moves configuration
// strings between drivers' configuration access protocols and the storage
// they describe. The host platform only installs it so that it can be
// located.
#pragma once

#include <Protocol/DevicePath.h>
#include <Protocol/HiiPackages.h>

// Declares a six-call table that works on configuration as text. ExtractConfig and RouteConfig
// repeat the parameters of the per-driver access protocol, with only the type of This differing,
// so a request can be passed on to a driver unchanged. BlockToConfig and ConfigToBlock translate
// between that text and a raw byte block, and GetAltConfig picks an alternative configuration out
// of a response string.
#define EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID \
  { 0x587E72D7, 0xCC50, 0x4F79, { 0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F } }
inline constexpr EFI_GUID gEfiHiiConfigRoutingProtocolGuid = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;

typedef struct _EFI_HII_CONFIG_ROUTING_PROTOCOL EFI_HII_CONFIG_ROUTING_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_HII_EXTRACT_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                   const EFI_STRING Request, EFI_STRING *Progress,
                                                   EFI_STRING *Results);
// Takes no request string, unlike ExtractConfig, so the caller cannot narrow what is exported.
typedef EFI_STATUS(EFIAPI *EFI_HII_EXPORT_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                  EFI_STRING *Results);
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTE_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                 const EFI_STRING Configuration, EFI_STRING *Progress);
// BlockSize is passed by value because the block is input only; the text comes back through
// Config.
typedef EFI_STATUS(EFIAPI *EFI_HII_BLOCK_TO_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    const EFI_STRING ConfigRequest, const UINT8 *Block,
                                                    const UINTN BlockSize, EFI_STRING *Config,
                                                    EFI_STRING *Progress);
// The reverse of BlockToConfig. BlockSize is a pointer here, so the callee can report a size back
// as well as read the room available in Block.
typedef EFI_STATUS(EFIAPI *EFI_HII_CONFIG_TO_BLOCK)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    const EFI_STRING ConfigResp, UINT8 *Block,
                                                    UINTN *BlockSize, EFI_STRING *Progress);
// Guid, Name and DevicePath select whose configuration is meant. AltCfgId is a pointer rather than
// a plain UINT16, so passing no id stays distinct from passing id 0.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_ALT_CFG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                const EFI_STRING ConfigResp, const EFI_GUID *Guid,
                                                const EFI_STRING Name,
                                                const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                const UINT16 *AltCfgId, EFI_STRING *AltCfgResp);

// Callers reach the members by offset, so their order is part of the binary interface and must not
// change.
struct _EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};
EFI_SIZE(EFI_HII_CONFIG_ROUTING_PROTOCOL, 48, 24);
