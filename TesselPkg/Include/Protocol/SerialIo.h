// Serial I/O protocol (UEFI 2.x, "Serial I/O Protocol"): a byte stream
// device with a baud rate, parity, data bits and stop bits.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_SERIAL_IO_PROTOCOL_GUID                                                \
  {                                                                                \
    0xBB25CF6F, 0xF1D4, 0x11D2, { 0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0xFD } \
  }
inline constexpr EFI_GUID gEfiSerialIoProtocolGuid = EFI_SERIAL_IO_PROTOCOL_GUID;

#define EFI_SERIAL_IO_PROTOCOL_REVISION 0x00010000

typedef struct _EFI_SERIAL_IO_PROTOCOL EFI_SERIAL_IO_PROTOCOL;

typedef enum { DefaultParity, NoParity, EvenParity, OddParity, MarkParity, SpaceParity } EFI_PARITY_TYPE;
// The values are codes, not numbers of stop bits: OneFiveStopBits is 2 and TwoStopBits is 3. Zero
// asks for the device's default, as DefaultParity does for parity.
typedef enum { DefaultStopBits, OneStopBit, OneFiveStopBits, TwoStopBits } EFI_STOP_BITS_TYPE;

// Control bits of GetControl and SetControl.
#define EFI_SERIAL_CLEAR_TO_SEND 0x0010
#define EFI_SERIAL_DATA_SET_READY 0x0020
#define EFI_SERIAL_RING_INDICATE 0x0040
#define EFI_SERIAL_CARRIER_DETECT 0x0080
// This bit and the data terminal ready bit are outputs that SetControl may drive. The clear to
// send, data set ready, ring, carrier and buffer-empty bits report state through GetControl.
#define EFI_SERIAL_REQUEST_TO_SEND 0x0002
#define EFI_SERIAL_DATA_TERMINAL_READY 0x0001
#define EFI_SERIAL_INPUT_BUFFER_EMPTY 0x0100
#define EFI_SERIAL_OUTPUT_BUFFER_EMPTY 0x0200

typedef struct {
  UINT32 ControlMask;
  UINT32 Timeout;  // microseconds
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  // Parity and StopBits hold the enum values above, stored as UINT32 to fix their width in the
  // record.
  UINT32 Parity;
  UINT32 StopBits;
} EFI_SERIAL_IO_MODE;
EFI_SIZE(EFI_SERIAL_IO_MODE, 32, 32);

typedef EFI_STATUS(EFIAPI *EFI_SERIAL_RESET)(EFI_SERIAL_IO_PROTOCOL *This);
// The receive FIFO depth comes before the timeout here, unlike in the mode record, where Timeout
// comes first. A zero baud rate, depth, timeout or data bits selects the device's default.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_SET_ATTRIBUTES)(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate,
                                                      UINT32 ReceiveFifoDepth, UINT32 Timeout, EFI_PARITY_TYPE Parity,
                                                      UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits);
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_SET_CONTROL_BITS)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control);
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_GET_CONTROL_BITS)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control);
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_WRITE)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
// BufferSize goes in as the room in Buffer and comes back as the bytes received. A timeout can
// still leave a partial result, so callers must look at the count as well as the status.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_READ)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

struct _EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  EFI_SERIAL_RESET Reset;
  EFI_SERIAL_SET_ATTRIBUTES SetAttributes;
  EFI_SERIAL_SET_CONTROL_BITS SetControl;
  EFI_SERIAL_GET_CONTROL_BITS GetControl;
  EFI_SERIAL_WRITE Write;
  EFI_SERIAL_READ Read;
  EFI_SERIAL_IO_MODE *Mode;
};
EFI_SIZE(EFI_SERIAL_IO_PROTOCOL, 64, 32);
