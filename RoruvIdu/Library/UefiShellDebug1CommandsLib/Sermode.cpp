// sermode [Handle [Baud Parity DataBits StopBits]]
#include "Debug1Internal.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SerialIo.h>

namespace {

const CHAR16 *const kMe = u"sermode";

// Just the end marker: the command has no flags, only positional arguments.
const SHELL_OPTION_SPEC kSermodeOptions[] = {{NULL, OptionKindEnd}};

const CHAR16 *StopBitsText(UINT32 StopBits) {
  switch (StopBits) {
    case DefaultStopBits:
      return u"Default";
    case OneStopBit:
      return u"1";
    case OneFiveStopBits:
      return u"1.5";
    case TwoStopBits:
      return u"2";
    default:
      return u"Unknown";
  }
}

// The string is indexed by the EFI_PARITY_TYPE value, so its order must match the enum: EvenParity
// is 2 and gives E. SermodeSet has its own copy for the reverse lookup, and the two must stay
// alike. Values past SpaceParity give U.
CHAR16 ParityLetter(UINT32 Parity) {
  static const CHAR16 kLetters[] = u"DNEOMS";
  return Parity <= SpaceParity ? kLetters[Parity] : u'U';
}

EFI_SERIAL_IO_PROTOCOL *OpenSerial(EFI_HANDLE Handle) {
  EFI_SERIAL_IO_PROTOCOL *Serial = NULL;
  // GET_PROTOCOL only fetches the interface, so no CloseProtocol call has to pair with it.
  if (EFI_ERROR(gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(&gEfiSerialIoProtocolGuid), (VOID **)&Serial,
                                  gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return NULL;
  }
  return Serial;
}

// Every serial handle, into Owned; FALSE once their absence has been
// reported.
BOOLEAN SerialHandles(PoolPtr<EFI_HANDLE> &Owned, UINTN *Count) {
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiSerialIoProtocolGuid), NULL, Count,
                                        &Handles))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SERMODE_NO_FOUND, gShellDebug1HiiHandle, kMe);
    return FALSE;
  }
  // LocateHandleBuffer allocates the array from pool and leaves freeing it to the caller. Handing
  // it to Owned ties it to the caller's scope, so the raw pointer taken from Owned must not
  // outlive it.
  Owned.Reset(Handles);
  return TRUE;
}

// A handle word: its number, or 0 (names no handle) when it is not one.
UINTN HandleNumberOf(const CHAR16 *Text) {
  UINT64 Number = 0;
  // The MAX_UINTN test matters where UINTN is 32 bits: without it the cast would drop the high
  // half, and 0x100000005 would pass as handle 5.
  if (EFI_ERROR(ShellParseUint64(Text, &Number, TRUE, TRUE)) || Number > MAX_UINTN) {
    return 0;
  }
  return (UINTN)Number;
}

}  // namespace

// Lists the serial ports, or just the one whose index equals HandleNumber when OneHandle is set.
// HandleNumber is ignored otherwise. The handle index list must be built before the call, as the
// handler does.
SHELL_STATUS SermodeShowPorts(UINTN HandleNumber, BOOLEAN OneHandle) {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Owned;
  if (!SerialHandles(Owned, &Count)) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE *Handles = Owned.Get();
  BOOLEAN Shown = FALSE;
  for (UINTN I = 0; I < Count; I++) {
    UINTN Number = HandleDbIndexFromHandle(Handles[I]);
    if (OneHandle && Number != HandleNumber) {
      continue;
    }
    EFI_SERIAL_IO_PROTOCOL *Serial = OpenSerial(Handles[I]);
    // One port that can't be opened, or that has no mode, ends the whole listing with an error.
    // Lines already printed stay on the screen.
    if (Serial == NULL || Serial->Mode == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_SERMODE_NO_FOUND, gShellDebug1HiiHandle, kMe);
      return SHELL_NOT_FOUND;
    }
    // The line's field for the handle's value is 32 bits wide: a 64-bit
    // build shows the low half.
    ShellPrintHiiAt(-1, -1, NULL, STR_SERMODE_DISPLAY, gShellDebug1HiiHandle, Number, (UINTN)Handles[I],
                    Serial->Mode->BaudRate, (UINTN)ParityLetter(Serial->Mode->Parity), (UINTN)Serial->Mode->DataBits,
                    StopBitsText(Serial->Mode->StopBits));
    Shown = TRUE;
    if (OneHandle) {
      break;
    }
  }
  // Serial ports exist here, since SerialHandles succeeded, but none had the requested number.
  if (!Shown) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SERMODE_NO_MATCH, gShellDebug1HiiHandle, kMe);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

namespace {

// Needs all five arguments after the command name, which the handler's count check ensures. Every
// text argument except the handle and baud rate is checked before a port is looked up, so a bad
// one leaves the hardware untouched.
SHELL_STATUS SermodeSet(SHELL_ARG_PACKAGE *Package) {
  UINTN Number = HandleNumberOf(ShellArgsPositional(Package, 1));
  UINT64 Baud = ShellStrToValue(ShellArgsPositional(Package, 2));
  const CHAR16 *ParityText = ShellArgsPositional(Package, 3);
  static const CHAR16 kLetters[] = u"DNEOMS";
  EFI_PARITY_TYPE Parity = DefaultParity;
  BOOLEAN ParityKnown = FALSE;
  // Exactly one character is accepted, so an empty word or "EO" is refused. Lower case is folded
  // by subtracting 32: e (0x65) becomes E (0x45), found at index 2, which is EvenParity.
  if (ParityText[0] != 0 && ParityText[1] == 0) {
    CHAR16 Letter = ParityText[0] >= u'a' && ParityText[0] <= u'z' ? (CHAR16)(ParityText[0] - 32) : ParityText[0];
    for (UINTN I = 0; I < 6; I++) {
      if (kLetters[I] == Letter) {
        Parity = (EFI_PARITY_TYPE)I;
        ParityKnown = TRUE;
      }
    }
  }
  if (!ParityKnown) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, kMe, ParityText);
    return SHELL_INVALID_PARAMETER;
  }
  // A serial port carries 5 to 8 data bits.
  const CHAR16 *DataText = ShellArgsPositional(Package, 4);
  UINTN DataBits = ShellStrToValue(DataText);
  if (DataBits < 5 || DataBits > 8) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, kMe, DataText);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *StopText = ShellArgsPositional(Package, 5);
  UINTN StopValue = ShellStrToValue(StopText);
  // One and a half stop bits are typed as 15, without the point, though the listing shows 1.5. The
  // enum's own numbers differ from the typed ones, hence the explicit mapping: a typed 2 becomes
  // TwoStopBits, whose value is 3.
  EFI_STOP_BITS_TYPE StopBits = DefaultStopBits;
  if (StopValue == 0) {
    StopBits = DefaultStopBits;
  } else if (StopValue == 1) {
    StopBits = OneStopBit;
  } else if (StopValue == 2) {
    StopBits = TwoStopBits;
  } else if (StopValue == 15) {
    StopBits = OneFiveStopBits;
  } else {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, kMe, StopText);
    return SHELL_INVALID_PARAMETER;
  }

  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Owned;
  if (!SerialHandles(Owned, &Count)) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE *Handles = Owned.Get();
  EFI_SERIAL_IO_PROTOCOL *Serial = NULL;
  for (UINTN I = 0; I < Count && Serial == NULL; I++) {
    // Zero is what HandleNumberOf gives for a word that is not a number, so it must match no port.
    // Such a word ends in the bad-handle message below.
    if (Number != 0 && HandleDbIndexFromHandle(Handles[I]) == Number) {
      Serial = OpenSerial(Handles[I]);
    }
  }
  if (Serial == NULL || Serial->Mode == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SERMODE_BAD_HANDLE, gShellDebug1HiiHandle, kMe, Number);
    return SHELL_INVALID_PARAMETER;
  }
  // SetAttributes takes all the settings at once, so the current FIFO depth and timeout are passed
  // back to keep them as they are. The baud rate has had no check here: the driver decides whether
  // it can be used. DataBits fits the UINT8 cast because it is 5 to 8.
  EFI_STATUS Status = Serial->SetAttributes(Serial, Baud, Serial->Mode->ReceiveFifoDepth, Serial->Mode->Timeout, Parity,
                                            (UINT8)DataBits, StopBits);
  if (Status == EFI_SUCCESS) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SERMODE_SET_HANDLE, gShellDebug1HiiHandle, Number);
    return SHELL_SUCCESS;
  }
  // The driver's refusal of the values is reported as unsupported. A device error and any other
  // failure share one shell status and differ only in the message.
  if (Status == EFI_INVALID_PARAMETER) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SERMODE_SET_UNSUPPORTED, gShellDebug1HiiHandle, kMe, Number);
    return SHELL_UNSUPPORTED;
  }
  ShellPrintHiiAt(-1, -1, NULL, Status == EFI_DEVICE_ERROR ? STR_SERMODE_SET_DEV_ERROR : STR_SERMODE_SET_FAIL,
                  gShellDebug1HiiHandle, kMe, Number);
  return SHELL_ACCESS_DENIED;
}

}  // namespace

SHELL_STATUS EFIAPI SermodeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  Debug1Args Args(Debug1Parse(kMe, kSermodeOptions, FALSE, &Status));
  SHELL_ARG_PACKAGE *Package = Args.Get();
  if (Package == NULL) {
    return Status;
  }
  // Must come before the branches below, since both showing and setting compare handles by their
  // index number.
  HandleDbIndexListBuild();
  UINTN Count = ShellArgsPositionalCount(Package);
  // The count includes the command name: 1 is the bare command, 2 adds a handle, and 6 is a full
  // set of attributes. Counts of 3 to 5 mean the attributes were only partly given, and no
  // defaults are filled in for the rest.
  if (Count >= 3 && Count <= 5) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PCI_TOO_FEW, gShellDebug1HiiHandle, kMe);
    Status = SHELL_INVALID_PARAMETER;
  } else if (Count > 6) {
    ShellPrintHiiAt(-1, -1, NULL, STR_PCI_TOO_MANY, gShellDebug1HiiHandle, kMe);
    Status = SHELL_INVALID_PARAMETER;
  } else if (Count == 1) {
    Status = SermodeShowPorts(0, FALSE);
  } else if (Count == 2) {
    Status = SermodeShowPorts(HandleNumberOf(ShellArgsPositional(Package, 1)), TRUE);
  } else {
    Status = SermodeSet(Package);
  }
  return Status;
}
