// Partition information protocol (UEFI 2.7 and later): the partition table
// entry a partition's handle was made from.
#pragma once

#include <Uefi.h>

#define EFI_PARTITION_INFO_PROTOCOL_GUID \
  { 0x8CF2F62C, 0xBC9B, 0x4821, { 0x80, 0x8D, 0xEC, 0x9E, 0xC4, 0x21, 0xA1, 0xA0 } }
inline constexpr EFI_GUID gEfiPartitionInfoProtocolGuid = EFI_PARTITION_INFO_PROTOCOL_GUID;

#define EFI_PARTITION_INFO_PROTOCOL_REVISION 0x0001000
#define PARTITION_TYPE_OTHER 0x00
#define PARTITION_TYPE_MBR 0x01
#define PARTITION_TYPE_GPT 0x02

#pragma pack(push, 1)
// One legacy partition record and one GPT entry, as they are on the disk.
typedef struct {
  UINT8 BootIndicator;
  UINT8 StartHead;
  UINT8 StartSector;
  UINT8 StartTrack;
  UINT8 OSIndicator;
  UINT8 EndHead;
  UINT8 EndSector;
  UINT8 EndTrack;
  UINT8 StartingLBA[4];
  UINT8 SizeInLBA[4];
} MBR_PARTITION_RECORD;

typedef struct {
  EFI_GUID PartitionTypeGUID;
  EFI_GUID UniquePartitionGUID;
  EFI_LBA StartingLBA;
  EFI_LBA EndingLBA;
  UINT64 Attributes;
  CHAR16 PartitionName[36];
} EFI_PARTITION_ENTRY;

typedef struct {
  UINT32 Revision;
  UINT32 Type;
  UINT8 System;  // 1 for an EFI system partition.
  UINT8 Reserved[7];
  union {
    MBR_PARTITION_RECORD Mbr;
    EFI_PARTITION_ENTRY Gpt;
  } Info;
} EFI_PARTITION_INFO_PROTOCOL;
#pragma pack(pop)
EFI_SIZE(MBR_PARTITION_RECORD, 16, 16);
EFI_SIZE(EFI_PARTITION_ENTRY, 128, 128);
EFI_SIZE(EFI_PARTITION_INFO_PROTOCOL, 144, 144);
EFI_LAYOUT(EFI_PARTITION_INFO_PROTOCOL, System, 8, 8);
EFI_LAYOUT(EFI_PARTITION_INFO_PROTOCOL, Info, 16, 16);
