// Serial I/O over host terminals: attributes become termios settings, and
// the bytes go through the terminal unchanged.
#include <Host/Serial.h>
#include <Host/Services.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SerialIo.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace Host::Serial {
namespace {

// Publishes host terminals as serial I/O protocol instances. AddPort opens a terminal, fills a
// Port, sets the line through Apply, installs the protocol with a device path on a new handle, and
// only then stores the Port in Ports(). Protocol calls come back with just the protocol pointer,
// which PortOf looks up in that list; an unknown pointer gets EFI_INVALID_PARAMETER. Apply is the
// one place that changes the line, and Mode records what it last set. Reset withdraws the ports
// and closes their descriptors.
EFI_GUID gSerialIoGuid = gEfiSerialIoProtocolGuid;
EFI_GUID gDevicePathGuid = gEfiDevicePathProtocolGuid;

constexpr UINT64 kDefaultBaud = 115200;
constexpr UINT32 kDefaultFifo = 1;
constexpr UINT32 kDefaultTimeout = 1000000;

#pragma pack(push, 1)
// Packed so that End starts right after the 12 bytes of Acpi: a device path is walked by adding
// each node's length to its address.
struct PortPath {
  ACPI_HID_DEVICE_PATH Acpi;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// The installed interfaces are the addresses of Protocol and Path, and Protocol.Mode points at
// Mode in the same object, so a Port must stay where it was made until it is uninstalled.
struct Port {
  EFI_SERIAL_IO_PROTOCOL Protocol;  // first: the protocol's address is the port's
  EFI_SERIAL_IO_MODE Mode;
  PortPath Path;
  // Null asks the install call to create a new handle.
  EFI_HANDLE Handle = nullptr;
  int Fd = -1;
};

// Holds pointers rather than Ports, so growth of the vector leaves the installed addresses valid.
std::vector<std::unique_ptr<Port>> &Ports() {
  static std::vector<std::unique_ptr<Port>> Made;
  return Made;
}

// Only compares addresses and never reads through This, so a pointer that belongs to no port
// simply yields null.
Port *PortOf(EFI_SERIAL_IO_PROTOCOL *This) {
  for (const std::unique_ptr<Port> &Each : Ports()) {
    if (&Each->Protocol == This) {
      return Each.get();
    }
  }
  return nullptr;
}

// termios takes speed constants, not plain rates, so only a rate listed here can be set: 9600
// gives B9600, while 14400 returns false and leaves Speed untouched.
bool SpeedOf(UINT64 Baud, speed_t &Speed) {
  static const struct {
    UINT64 Baud;
    speed_t Speed;
  } kSpeeds[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                 {150, B150},       {200, B200},       {300, B300},       {600, B600},
                 {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                 {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                 {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
  for (const auto &Each : kSpeeds) {
    if (Each.Baud == Baud) {
      Speed = Each.Speed;
      return true;
    }
  }
  return false;
}

// Works in a fixed order: replace defaults, check ranges, change the terminal, record the result
// in Mode. Fifo and Timeout have no termios setting here; they are checked and recorded only.
EFI_STATUS Apply(Port &P, UINT64 Baud, UINT32 Fifo, UINT32 Timeout, EFI_PARITY_TYPE Parity,
                 UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits) {
  // Zeros and the Default values are resolved before the checks, so Mode holds actual settings.
  // All defaults together give 115200 baud, 8 data bits, no parity and one stop bit.
  Baud = Baud == 0 ? kDefaultBaud : Baud;
  Fifo = Fifo == 0 ? kDefaultFifo : Fifo;
  Timeout = Timeout == 0 ? kDefaultTimeout : Timeout;
  Parity = Parity == DefaultParity ? NoParity : Parity;
  DataBits = DataBits == 0 ? 8 : DataBits;
  StopBits = StopBits == DefaultStopBits ? OneStopBit : StopBits;
  speed_t Speed;
  // A terminal has no one and a half stop bits.
  if (!SpeedOf(Baud, Speed) || DataBits < 5 || DataBits > 8 || (UINT32)Parity > SpaceParity ||
      (StopBits != OneStopBit && StopBits != TwoStopBits) || Fifo > 64 || Timeout > 100000000) {
    return EFI_INVALID_PARAMETER;
  }
  struct termios Settings {};
  if (tcgetattr(P.Fd, &Settings) != 0) {
    return EFI_DEVICE_ERROR;
  }
  // Raw mode stops echo, line editing, signal characters and newline translation, any of which
  // would alter the bytes.
  cfmakeraw(&Settings);
  // The fields are cleared before new bits are added, since settings left on the terminal would
  // mix in: CS7 ORed onto CS8 would still be CS8.
  Settings.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD enables
  // the receiver.
  Settings.c_cflag |= CLOCAL | CREAD;
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // The range check above keeps the index within 0 to 3; 7 data bits pick entry 2, CS7.
  Settings.c_cflag |= kSizes[DataBits - 5];
  switch (Parity) {
    case EvenParity:
      Settings.c_cflag |= PARENB;
      break;
    case OddParity:
      Settings.c_cflag |= PARENB | PARODD;
      break;
    // With CMSPAR the parity bit is constant, and PARODD selects its value: set for mark (1),
    // clear for space (0).
    case MarkParity:
      Settings.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case SpaceParity:
      Settings.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (StopBits == TwoStopBits) {
    Settings.c_cflag |= CSTOPB;
  }
  if (cfsetispeed(&Settings, Speed) != 0 || cfsetospeed(&Settings, Speed) != 0 ||
      tcsetattr(P.Fd, TCSANOW, &Settings) != 0) {
    return EFI_DEVICE_ERROR;
  }
  // Reached only once the terminal took the settings, so after a failure Mode still describes the
  // last successful call.
  P.Mode.BaudRate = Baud;
  P.Mode.ReceiveFifoDepth = Fifo;
  P.Mode.Timeout = Timeout;
  P.Mode.Parity = Parity;
  P.Mode.DataBits = DataBits;
  P.Mode.StopBits = StopBits;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialSetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate,
                                      UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                      EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                      EFI_STOP_BITS_TYPE StopBits) {
  Port *P = PortOf(This);
  if (P == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Apply(*P, BaudRate, ReceiveFifoDepth, Timeout, Parity, DataBits, StopBits);
}

// Sets the line again from Mode, which undoes changes made to the terminal from elsewhere. AddPort
// runs Apply before installing, so Mode is already filled in.
EFI_STATUS EFIAPI SerialReset(EFI_SERIAL_IO_PROTOCOL *This) {
  Port *P = PortOf(This);
  if (P == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Apply(*P, P->Mode.BaudRate, P->Mode.ReceiveFifoDepth, P->Mode.Timeout,
               (EFI_PARITY_TYPE)P->Mode.Parity, (UINT8)P->Mode.DataBits,
               (EFI_STOP_BITS_TYPE)P->Mode.StopBits);
}

EFI_STATUS EFIAPI SerialSetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control) {
  return PortOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// The answer is fixed, not read from the terminal. The input-empty bit is never reported, so a
// caller learns whether bytes wait by reading.
EFI_STATUS EFIAPI SerialGetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control) {
  if (PortOf(This) == nullptr || Control == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Control = EFI_SERIAL_CLEAR_TO_SEND | EFI_SERIAL_DATA_SET_READY | EFI_SERIAL_CARRIER_DETECT |
             EFI_SERIAL_OUTPUT_BUFFER_EMPTY;
  return EFI_SUCCESS;
}

// The descriptor is non-blocking, so the terminal may take only part of the data. If it takes 4 of
// 10 bytes and then has no room, the caller gets EFI_TIMEOUT with *BufferSize set to 4.
EFI_STATUS EFIAPI SerialWrite(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  Port *P = PortOf(This);
  if (P == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Done = 0;
  while (Done < *BufferSize) {
    ssize_t Wrote = write(P->Fd, (const UINT8 *)Buffer + Done, *BufferSize - Done);
    if (Wrote < 0 && errno == EINTR) {
      continue;
    }
    if (Wrote <= 0) {
      *BufferSize = Done;
      return errno == EAGAIN ? EFI_TIMEOUT : EFI_DEVICE_ERROR;
    }
    Done += (UINTN)Wrote;
  }
  return EFI_SUCCESS;
}

// Takes what is waiting and does not wait for more: a request for 16 bytes with 5 queued returns
// those 5 and EFI_TIMEOUT. A request for 0 bytes succeeds.
EFI_STATUS EFIAPI SerialRead(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  Port *P = PortOf(This);
  if (P == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Done = 0;
  while (Done < *BufferSize) {
    ssize_t Got = read(P->Fd, (UINT8 *)Buffer + Done, *BufferSize - Done);
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got <= 0) {
      break;
    }
    Done += (UINTN)Got;
  }
  bool Short = Done < *BufferSize;
  *BufferSize = Done;
  return Short ? EFI_TIMEOUT : EFI_SUCCESS;
}

}  // namespace

EFI_HANDLE AddPort(const std::string &Path, std::string &Problem) {
  // O_NOCTTY keeps the port from becoming the process's controlling terminal. O_NONBLOCK keeps the
  // open from waiting for a carrier and makes later reads and writes return at once.
  int Fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    Problem = "cannot open the serial port " + Path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!isatty(Fd)) {
    close(Fd);
    Problem = "the serial port " + Path + " is not a terminal";
    return nullptr;
  }
  auto Made = std::make_unique<Port>();
  std::memset(&Made->Protocol, 0, sizeof(Made->Protocol));
  std::memset(&Made->Mode, 0, sizeof(Made->Mode));
  Made->Fd = Fd;
  Made->Protocol.Revision = EFI_SERIAL_IO_PROTOCOL_REVISION;
  Made->Protocol.Reset = SerialReset;
  Made->Protocol.SetAttributes = SerialSetAttributes;
  Made->Protocol.SetControl = SerialSetControl;
  Made->Protocol.GetControl = SerialGetControl;
  Made->Protocol.Write = SerialWrite;
  Made->Protocol.Read = SerialRead;
  Made->Protocol.Mode = &Made->Mode;
  Made->Mode.ControlMask = EFI_SERIAL_CLEAR_TO_SEND | EFI_SERIAL_DATA_SET_READY |
                           EFI_SERIAL_CARRIER_DETECT | EFI_SERIAL_REQUEST_TO_SEND |
                           EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY |
                           EFI_SERIAL_INPUT_BUFFER_EMPTY;
  // Needs Fd set, and comes before the install so that nobody sees the protocol with an empty
  // Mode.
  if (EFI_ERROR(Apply(*Made, 0, 0, 0, DefaultParity, 0, DefaultStopBits))) {
    close(Fd);
    Problem = "cannot set the line of the serial port " + Path;
    return nullptr;
  }
  // Serial ports are PNP0501 nodes, numbered in the order they are given.
  std::memset(&Made->Path, 0, sizeof(Made->Path));
  Made->Path.Acpi.Header.Type = ACPI_DEVICE_PATH;
  Made->Path.Acpi.Header.SubType = ACPI_DP;
  // Only the low length byte is written; the high one stays zero from the memset.
  Made->Path.Acpi.Header.Length[0] = sizeof(ACPI_HID_DEVICE_PATH);
  Made->Path.Acpi.HID = EISA_PNP_ID(0x0501);
  // The port is not in the list yet, so the first gets UID 0 and the second 1. A port that failed
  // earlier uses up no number.
  Made->Path.Acpi.UID = (UINT32)Ports().size();
  Made->Path.End.Type = END_DEVICE_PATH_TYPE;
  Made->Path.End.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Made->Path.End.Length[0] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  if (EFI_ERROR(Bs::InstallMultipleProtocolInterfaces(&Made->Handle, &gSerialIoGuid,
                                                      &Made->Protocol, &gDevicePathGuid,
                                                      &Made->Path, nullptr))) {
    close(Fd);
    Problem = "cannot install the serial port " + Path;
    return nullptr;
  }
  // Read before the move, which leaves Made null.
  EFI_HANDLE Handle = Made->Handle;
  Ports().push_back(std::move(Made));
  return Handle;
}

// Interfaces are withdrawn while their Ports still exist, because the installed pointers lead into
// them; clearing the list frees that memory last.
void Reset() {
  for (const std::unique_ptr<Port> &Each : Ports()) {
    if (Each->Handle != nullptr) {
      Bs::UninstallMultipleProtocolInterfaces(Each->Handle, &gSerialIoGuid, &Each->Protocol,
                                              &gDevicePathGuid, &Each->Path, nullptr);
    }
    close(Each->Fd);
  }
  Ports().clear();
}

}  // namespace Host::Serial
