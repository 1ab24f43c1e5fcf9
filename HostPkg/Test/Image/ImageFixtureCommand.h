// The command the image-service tests hand their fixture image in its load
// options, shared by the fixture and the tests.
#pragma once

#include <Uefi.h>

enum class FixtureOp : UINT32 {
  None,
  Return,          // returns Status (plus kFixtureSharedGlobals per earlier start)
  ExitDeep,        // Exit(Status) three calls down, with kFixtureExitData
  StartOther,      // StartImage(Other); EFI_SUCCESS when it returned Status
  ExitOther,       // returns what Exit(Other) returns
  StayWithUnload,  // sets an Unload answering UnloadStatus; returns Status
  ExitFromNotify,  // Exit(Status) from the notify function of an event it signals
};

struct FixtureCommand {
  FixtureOp Op;
  UINT32 Reserved;
  EFI_STATUS Status;
  EFI_STATUS UnloadStatus;
  EFI_HANDLE Other;
};

constexpr UINT32 kFixtureValue = 0x2A;
constexpr EFI_STATUS kFixtureBadRelocation = 0xBAD;
constexpr EFI_STATUS kFixtureSharedGlobals = 1000;
constexpr CHAR16 kFixtureExitData[] = u"bye";
