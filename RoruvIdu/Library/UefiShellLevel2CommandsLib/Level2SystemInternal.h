// What the map, set, parse, reset, load, date, time and timezone commands
// share beyond the rest of the set: the checks of their words and the
// one-driver loader.
#pragma once

#include <Uefi.h>

#include "Level2Internal.h"

// TRUE when Text, after one leading '-' when MinusAllowed, begins with a
// digit, holds only digits and Separator, and holds Separator at least
// Least and at most Most times.
BOOLEAN TimeTextIsValid(const CHAR16 *Text, CHAR16 Separator, UINTN Least, UINTN Most, BOOLEAN MinusAllowed);

// The first name of List (names separated by ';') that matches Target, as
// a wild-card pattern without case or exactly; with Strip, a name's
// trailing digits and ':' are removed before the comparison. *Found, when
// asked for (it may be NULL), gets a pool copy of that name as the list
// holds it. FALSE when none matches or memory ran out.
BOOLEAN MapListMatch(const CHAR16 *List, const CHAR16 *Target, CHAR16 **Found, BOOLEAN WildCard, BOOLEAN Strip);
// TRUE when the Length characters of Text are letters and digits only.
BOOLEAN MapNameIsValid(const CHAR16 *Text, UINTN Length);

// Loads the driver image FileName names, checks that it is a driver,
// starts it and, with Connect, connects every handle recursively. Prints
// what happened; the status of the step that failed, else EFI_SUCCESS.
EFI_STATUS LoadOneDriver(const CHAR16 *FileName, BOOLEAN Connect);
