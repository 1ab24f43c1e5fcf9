// Protocols of the HII library, shared by its files.
#pragma once

#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

extern EFI_HII_DATABASE_PROTOCOL *gHiiDatabase;
extern EFI_HII_STRING_PROTOCOL *gHiiString;

// TRUE when both protocols are known, locating them when they are not.
BOOLEAN HiiLibReady(VOID);
