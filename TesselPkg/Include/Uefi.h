// Everything a driver-phase image or application needs from the UEFI base
// definitions.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiSpec.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
