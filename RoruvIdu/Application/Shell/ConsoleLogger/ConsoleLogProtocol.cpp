// The logger's simple-text-output interface, its installation in the
// system table and the services it is bound to.
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ConsoleLogInternal.h"

// Puts a logging console in place of the system table's console output and takes it out again.
// Each interface entry turns the protocol pointer it receives back into the record around it, then
// calls either an ordinary function over that record or, for pure queries, the replaced console
// directly. Installation builds the record and its history first, publishes the interface on the
// image handle and only then redirects the system table; removal runs the other way and frees the
// record last. The bound services are shared by all loggers, and in the empty state below every
// optional service counts as absent.
SHELL_CONSOLE_LOG_SERVICES gConsoleLogServices = {};

namespace {

EFI_STATUS EFIAPI LogReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  SHELL_CONSOLE_LOG *Log = ConsoleLogFromInterface(This);
  return Log == NULL ? EFI_INVALID_PARAMETER : ConsoleLogReset(Log, ExtendedVerification);
}

EFI_STATUS EFIAPI LogOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  SHELL_CONSOLE_LOG *Log = ConsoleLogFromInterface(This);
  // NULL is refused here because the paged path measures the string with StrLen before printing.
  return Log == NULL || String == NULL ? EFI_INVALID_PARAMETER : ConsoleLogOutputString(Log, String);
}

EFI_STATUS EFIAPI LogTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  SHELL_CONSOLE_LOG *Log = ConsoleLogFromInterface(This);
  // The replaced console must receive its own interface as This; given the logger's, it would look
  // for its private data around the wrong structure.
  return Log == NULL ? EFI_INVALID_PARAMETER : Log->OldConOut->TestString(Log->OldConOut, String);
}

EFI_STATUS EFIAPI LogQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                               UINTN *Rows) {
  SHELL_CONSOLE_LOG *Log = ConsoleLogFromInterface(This);
  return Log == NULL ? EFI_INVALID_PARAMETER : Log->OldConOut->QueryMode(Log->OldConOut, ModeNumber, Columns, Rows);
}

EFI_STATUS EFIAPI LogSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  SHELL_CONSOLE_LOG *Log = ConsoleLogFromInterface(This);
  return Log == NULL ? EFI_INVALID_PARAMETER : ConsoleLogSetMode(Log, ModeNumber);
}

EFI_STATUS EFIAPI LogSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  SHELL_CONSOLE_LOG *Log = ConsoleLogFromInterface(This);
  return Log == NULL ? EFI_INVALID_PARAMETER : ConsoleLogSetAttribute(Log, Attribute);
}

EFI_STATUS EFIAPI LogClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  SHELL_CONSOLE_LOG *Log = ConsoleLogFromInterface(This);
  return Log == NULL ? EFI_INVALID_PARAMETER : ConsoleLogClearScreen(Log);
}

EFI_STATUS EFIAPI LogSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  SHELL_CONSOLE_LOG *Log = ConsoleLogFromInterface(This);
  return Log == NULL ? EFI_INVALID_PARAMETER : ConsoleLogSetCursorPosition(Log, Column, Row);
}

EFI_STATUS EFIAPI LogEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  SHELL_CONSOLE_LOG *Log = ConsoleLogFromInterface(This);
  return Log == NULL ? EFI_INVALID_PARAMETER : ConsoleLogEnableCursor(Log, Visible);
}

// Mode is the replaced console's own record, filled in at installation.
constexpr EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL kLoggerInterface = {
    LogReset,        LogOutputString, LogTestString,        LogQueryMode,    LogSetMode,
    LogSetAttribute, LogClearScreen,  LogSetCursorPosition, LogEnableCursor, NULL,
};

// The boot services take the GUID through a pointer to non-const.
EFI_GUID *TextOutGuid(VOID) { return const_cast<EFI_GUID *>(&gEfiSimpleTextOutProtocolGuid); }

// Must follow every change to the table's fields. The checksum covers its own field, which has to
// be zero during the calculation, so the result goes to a local first.
VOID UpdateSystemTableCrc(VOID) {
  UINT32 Crc = 0;
  gST->Hdr.CRC32 = 0;
  gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
  gST->Hdr.CRC32 = Crc;
}

// Also serves a record whose history was never built, hence the NULL tests. OldConOut is only
// borrowed and is left alone.
VOID FreeRecord(SHELL_CONSOLE_LOG *Log) {
  if (Log->Buffer != NULL) {
    PoolFree(Log->Buffer);
  }
  if (Log->Attributes != NULL) {
    PoolFree(Log->Attributes);
  }
  Log->Signature = 0;
  PoolFree(Log);
}

}  // namespace

// The structure is copied, but the pointers in it are followed at each use, so what they point to
// must outlive the binding. NULL unbinds everything.
VOID ConsoleLogBind(const SHELL_CONSOLE_LOG_SERVICES *Services) {
  gConsoleLogServices = Services == NULL ? SHELL_CONSOLE_LOG_SERVICES{} : *Services;
}

BOOLEAN ConsoleLogNoConsoleOut(VOID) {
  return gConsoleLogServices.NoConsoleOut != NULL && gConsoleLogServices.NoConsoleOut();
}

SHELL_CONSOLE_LOG *ConsoleLogFromInterface(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  if (This == NULL) {
    return NULL;
  }
  // CR steps back from the embedded LoggerConOut to the start of the record. Its signature check
  // is only an assertion, so the next line tests again for builds without assertions.
  SHELL_CONSOLE_LOG *Log = CR(This, SHELL_CONSOLE_LOG, LoggerConOut, SHELL_CONSOLE_LOG_SIGNATURE);
  return Log->Signature == SHELL_CONSOLE_LOG_SIGNATURE && Log->OldConOut != NULL ? Log : NULL;
}

// Lifts the refusal left by quitting at a page break and starts a new page: on 25 rows, the next
// prompt comes after 24 finished rows.
VOID ConsoleLogResetCounters(SHELL_CONSOLE_LOG *ConsoleInfo) {
  ASSERT_TEXT(ConsoleInfo != NULL, "ConsoleInfo != NULL");
  if (ConsoleInfo != NULL) {
    ConsoleInfo->OutputEnabled = TRUE;
    ConsoleInfo->PageRowCount = 0;
  }
}

EFI_STATUS ConsoleLogInstall(EFI_HANDLE ImageHandle, UINTN ScreenCount, SHELL_CONSOLE_LOG **ConsoleInfo) {
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *ConsoleInfo = NULL;
  // A NULL ImageHandle would make the boot service create a new handle, while the system table is
  // later given ImageHandle itself.
  if (ImageHandle == NULL || ScreenCount == 0 || gST == NULL || gST->ConOut == NULL || gST->ConOut->Mode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_CONSOLE_LOG *Log = static_cast<SHELL_CONSOLE_LOG *>(PoolAllocZero(sizeof(SHELL_CONSOLE_LOG)));
  if (Log == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Log->Signature = SHELL_CONSOLE_LOG_SIGNATURE;
  Log->LoggerConOut = kLoggerInterface;
  // Sharing the console's mode record lets callers that read Mode directly see its current cursor
  // and attribute.
  Log->LoggerConOut.Mode = gST->ConOut->Mode;
  Log->OldConOut = gST->ConOut;
  Log->ReplacedConOutHandle = gST->ConsoleOutHandle;
  Log->ScreenCount = ScreenCount;
  Log->HistoryMode.MaxMode = 1;
  // Start-up prints its banner long before the main loop's first prompt.
  Log->OutputEnabled = TRUE;
  // Needs OldConOut and ScreenCount already set. With 80 by 25 and three screens it allocates 75
  // rows: 75 * 82 * 2 = 12300 bytes of text and 75 * 80 * 4 = 24000 bytes of attributes.
  EFI_STATUS Status = ConsoleLogResetBuffers(Log);
  if (!EFI_ERROR(Status)) {
    EFI_HANDLE Handle = ImageHandle;
    Status = gBS->InstallProtocolInterface(&Handle, TextOutGuid(), EFI_NATIVE_INTERFACE, &Log->LoggerConOut);
  }
  // Either failure ends here with the system table still untouched, so freeing the record undoes
  // everything.
  if (EFI_ERROR(Status)) {
    FreeRecord(Log);
    return Status;
  }
  gST->ConsoleOutHandle = ImageHandle;
  gST->ConOut = &Log->LoggerConOut;
  UpdateSystemTableCrc();
  *ConsoleInfo = Log;
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleLogUninstall(EFI_HANDLE ImageHandle, SHELL_CONSOLE_LOG *ConsoleInfo) {
  ASSERT_TEXT(ConsoleInfo != NULL, "ConsoleInfo != NULL");
  if (ConsoleInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_CONSOLE_LOG *Log = ConsoleInfo;
  ASSERT(Log->Signature == SHELL_CONSOLE_LOG_SIGNATURE);
  ASSERT_TEXT(Log->OldConOut != NULL, "ConsoleInfo->OldConOut != NULL");
  // Repeats the assertions as a run-time test, since they may be compiled out.
  if (Log->Signature != SHELL_CONSOLE_LOG_SIGNATURE || Log->OldConOut == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // While anyone still holds the interface it must stay whole.
  const EFI_STATUS Status = gBS->UninstallProtocolInterface(ImageHandle, TextOutGuid(), &Log->LoggerConOut);
  // The record and the system table are unchanged at this point, so the logger keeps working after
  // a refusal.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // If something else has since become the console, its entry is left in place.
  if (gST->ConOut == &Log->LoggerConOut) {
    gST->ConsoleOutHandle = Log->ReplacedConOutHandle;
    gST->ConOut = Log->OldConOut;
    UpdateSystemTableCrc();
  }
  // The caller's ConsoleInfo pointer is dangling from here on.
  FreeRecord(Log);
  return EFI_SUCCESS;
}
