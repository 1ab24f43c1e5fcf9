// The UEFI USB I/O protocol: one interface of a USB
// device, its transfers and its descriptors as USB 2.0
// lays them out.
#pragma once

#include <Uefi.h>

#define EFI_USB_IO_PROTOCOL_GUID \
  { 0x2B2F68D6, 0x0CD2, 0x44CF, { 0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75 } }
inline constexpr EFI_GUID gEfiUsbIoProtocolGuid = EFI_USB_IO_PROTOCOL_GUID;

// Descriptors as they travel on the bus: packed, little-endian.
#pragma pack(push, 1)
typedef struct {
  // Bit 7 gives the direction of the data stage, set for device to host, and must agree with the
  // EFI_USB_DATA_DIRECTION passed alongside. The remaining bits hold the request's type and
  // recipient.
  UINT8 RequestType;
  UINT8 Request;
  UINT16 Value;
  UINT16 Index;
  // Bytes in the data stage. It goes to the device, while DataLength in the control transfer
  // describes the caller's buffer, so the two should match.
  UINT16 Length;
} EFI_USB_DEVICE_REQUEST;
EFI_SIZE(EFI_USB_DEVICE_REQUEST, 8, 8);

typedef struct {
  UINT8 Length;
  UINT8 DescriptorType;
  // Binary-coded decimal: 0x0200 reads as 2.00. BcdDevice is coded the same way.
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  // This and the next two fields are string indexes to pass to UsbGetStringDescriptor, not text.
  // Zero means the device has no such string.
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
} EFI_USB_DEVICE_DESCRIPTOR;
EFI_SIZE(EFI_USB_DEVICE_DESCRIPTOR, 18, 18);
EFI_LAYOUT(EFI_USB_DEVICE_DESCRIPTOR, NumConfigurations, 17, 17);

typedef struct {
  UINT8 Length;
  UINT8 DescriptorType;
  // Covers this descriptor plus the interface, endpoint and other descriptors that follow it. With
  // one interface and two endpoints it is 9 + 9 + 2 * 7 = 32.
  UINT16 TotalLength;
  UINT8 NumInterfaces;
  UINT8 ConfigurationValue;
  UINT8 Configuration;
  UINT8 Attributes;
  // In units of 2 mA for USB 2.0, so 50 stands for 100 mA.
  UINT8 MaxPower;
} EFI_USB_CONFIG_DESCRIPTOR;
// Packing matters here: the UINT16 would otherwise align the structure to 2 and round 9 bytes up
// to 10. The endpoint descriptor would likewise grow from 7 to 8.
EFI_SIZE(EFI_USB_CONFIG_DESCRIPTOR, 9, 9);

typedef struct {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  // Does not count endpoint zero, so an interface that uses only control transfers reports 0.
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
} EFI_USB_INTERFACE_DESCRIPTOR;
EFI_SIZE(EFI_USB_INTERFACE_DESCRIPTOR, 9, 9);
EFI_LAYOUT(EFI_USB_INTERFACE_DESCRIPTOR, InterfaceClass, 5, 5);
EFI_LAYOUT(EFI_USB_INTERFACE_DESCRIPTOR, InterfaceSubClass, 6, 6);

typedef struct {
  UINT8 Length;
  UINT8 DescriptorType;
  // Bit 7 is the direction, set for IN, and the low four bits are the number: 0x81 is endpoint 1
  // IN, 0x01 endpoint 1 OUT. The transfer calls take this whole byte as DeviceEndpoint.
  UINT8 EndpointAddress;
  // The low two bits select the transfer type: 0 control, 1 isochronous, 2 bulk, 3 interrupt. This
  // decides which transfer call fits the endpoint.
  UINT8 Attributes;
  UINT16 MaxPacketSize;
  UINT8 Interval;
} EFI_USB_ENDPOINT_DESCRIPTOR;
EFI_SIZE(EFI_USB_ENDPOINT_DESCRIPTOR, 7, 7);
#pragma pack(pop)

typedef enum { EfiUsbDataIn, EfiUsbDataOut, EfiUsbNoData } EFI_USB_DATA_DIRECTION;

typedef struct _EFI_USB_IO_PROTOCOL EFI_USB_IO_PROTOCOL;

// Receives the outcome of an asynchronous transfer. Status must be checked before Data is used,
// since failed transfers are reported here too. Context is the pointer given when the transfer was
// submitted, so what it points to must outlive the transfer.
typedef EFI_STATUS(EFIAPI *EFI_ASYNC_USB_TRANSFER_CALLBACK)(VOID *Data, UINTN DataLength, VOID *Context,
                                                            UINT32 Status);

// Timeout is in milliseconds, and zero waits without limit. Status carries the USB-level result
// and complements the returned EFI_STATUS. With EfiUsbNoData there is no data stage and DataLength
// is zero.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_CONTROL_TRANSFER)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request,
                                                        EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout,
                                                        VOID *Data, UINTN DataLength, UINT32 *Status);
// DataLength is updated to the bytes actually moved, so it must be set again before the variable
// is reused for another transfer.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_BULK_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data,
                                                     UINTN *DataLength, UINTN Timeout, UINT32 *Status);
// With IsNewTransfer TRUE this starts periodic polling, with PollingInterval in milliseconds, and
// the callback runs until the transfer is cancelled. A call with FALSE for the same endpoint
// cancels it; that has to happen before the callback's Context is freed.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                                BOOLEAN IsNewTransfer, UINTN PollingInterval,
                                                                UINTN DataLength,
                                                                EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack,
                                                                VOID *Context);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_SYNC_INTERRUPT_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                               VOID *Data, UINTN *DataLength, UINTN Timeout,
                                                               UINT32 *Status);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ISOCHRONOUS_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                            VOID *Data, UINTN DataLength, UINT32 *Status);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                                  VOID *Data, UINTN DataLength,
                                                                  EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack,
                                                                  VOID *Context);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_DEVICE_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This,
                                                             EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_CONFIG_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This,
                                                             EFI_USB_CONFIG_DESCRIPTOR *ConfigurationDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_INTERFACE_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This,
                                                                EFI_USB_INTERFACE_DESCRIPTOR *InterfaceDescriptor);
// EndpointIndex counts from zero up to NumEndpoints - 1 and is not an endpoint address. Callers
// loop over the indexes and pick the endpoint by its address and attributes.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex,
                                                               EFI_USB_ENDPOINT_DESCRIPTOR *EndpointDescriptor);
// String is allocated for the caller, who releases it with FreePool.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_STRING_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This, UINT16 LangID,
                                                             UINT8 StringID, CHAR16 **String);
// TableSize is in bytes, so a size of 4 means two language IDs. The table belongs to the driver
// and must not be freed or changed by the caller.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_SUPPORTED_LANGUAGE)(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable,
                                                              UINT16 *TableSize);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_PORT_RESET)(EFI_USB_IO_PROTOCOL *This);

struct _EFI_USB_IO_PROTOCOL {
  EFI_USB_IO_CONTROL_TRANSFER UsbControlTransfer;
  EFI_USB_IO_BULK_TRANSFER UsbBulkTransfer;
  EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER UsbAsyncInterruptTransfer;
  EFI_USB_IO_SYNC_INTERRUPT_TRANSFER UsbSyncInterruptTransfer;
  EFI_USB_IO_ISOCHRONOUS_TRANSFER UsbIsochronousTransfer;
  EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER UsbAsyncIsochronousTransfer;
  EFI_USB_IO_GET_DEVICE_DESCRIPTOR UsbGetDeviceDescriptor;
  EFI_USB_IO_GET_CONFIG_DESCRIPTOR UsbGetConfigDescriptor;
  EFI_USB_IO_GET_INTERFACE_DESCRIPTOR UsbGetInterfaceDescriptor;
  EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR UsbGetEndpointDescriptor;
  EFI_USB_IO_GET_STRING_DESCRIPTOR UsbGetStringDescriptor;
  EFI_USB_IO_GET_SUPPORTED_LANGUAGE UsbGetSupportedLanguages;
  EFI_USB_IO_PORT_RESET UsbPortReset;
};
// Thirteen function pointers and no revision field, so the members' order is the whole contract:
// 13 * 8 = 104 and 13 * 4 = 52. Inserting or moving one would make existing callers reach the
// wrong function.
EFI_SIZE(EFI_USB_IO_PROTOCOL, 104, 52);
EFI_LAYOUT(EFI_USB_IO_PROTOCOL, UsbGetInterfaceDescriptor, 64, 32);
EFI_LAYOUT(EFI_USB_IO_PROTOCOL, UsbPortReset, 96, 48);
