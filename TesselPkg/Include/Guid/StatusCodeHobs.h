// The two GUID HOBs of the early phase's status codes: the packets of
// registered handlers, and the ring of the last status codes, which the
// driver phase finds by its name.
#pragma once

#include <Pi/PiHob.h>
#include <Ppi/ReportStatusCodeHandler.h>

#define RSC_HANDLER_PACKET_GUID \
  {0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}}
#define STATUS_LOG_PACKET_GUID \
  {0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}}

// Handlers of one packet. Slots below NumberOfEntries may be NULL (a handler
// that was unregistered); NumberOfEntries never shrinks. The packets, in HOB
// list order, make up the handler list.
#define RSC_HANDLER_PACKET_SLOTS 64

typedef struct {
  UINTN NumberOfEntries;
  EFI_PEI_RSC_HANDLER_CALLBACK Handlers[RSC_HANDLER_PACKET_SLOTS];
} RSC_HANDLER_PACKET;
EFI_SIZE(RSC_HANDLER_PACKET, 520, 260);
EFI_LAYOUT(RSC_HANDLER_PACKET, Handlers, 8, 4);

// One status code as the log keeps it.
typedef struct {
  UINT32 CodeType;
  UINT32 Value;
  UINT32 Instance;
} STATUS_LOG_RECORD;
static_assert(sizeof(STATUS_LOG_RECORD) == 12);

#define STATUS_LOG_RECORD_COUNT 85

// A ring: NextRecord is written next; WrapCount counts the times it came
// back to record 0. The log HOB is 1056 bytes, its last 4 unused.
typedef struct {
  UINT16 WrapCount;
  UINT16 NextRecord;
  UINT32 RecordCapacity;
  STATUS_LOG_RECORD Records[STATUS_LOG_RECORD_COUNT];
} STATUS_LOG_PACKET;
static_assert(sizeof(STATUS_LOG_PACKET) == 1028);
static_assert(offsetof(STATUS_LOG_PACKET, NextRecord) == 2);
static_assert(offsetof(STATUS_LOG_PACKET, RecordCapacity) == 4);
static_assert(offsetof(STATUS_LOG_PACKET, Records) == 8);

// The HOB lengths as created (CreateHob rounds up to 8).
#define RSC_HANDLER_PACKET_HOB_LENGTH ((sizeof(EFI_HOB_GUID_TYPE) + sizeof(RSC_HANDLER_PACKET) + 7) & ~(UINTN)7)
#define STATUS_LOG_PACKET_HOB_LENGTH 1056
static_assert(sizeof(EFI_HOB_GUID_TYPE) + sizeof(STATUS_LOG_PACKET) <= STATUS_LOG_PACKET_HOB_LENGTH);
