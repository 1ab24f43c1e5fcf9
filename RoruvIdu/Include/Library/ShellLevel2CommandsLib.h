// The file and system command set (attrib, cd, cp, load, map, mkdir, mv,
// parse, reset, set, ls, rm, vol, date, time, timezone): its string package
// and registration, as the shell's start-up calls them.
#pragma once

#include <Uefi.h>

// Publishes the set's strings against ImageHandle and registers its
// commands, then its built-in aliases (dir, copy, md, del, ren, move, mount,
// cd.. and cd\), then the clock commands.
EFI_STATUS ShellLevel2CommandsRegister(EFI_HANDLE ImageHandle);
// Removes the set's strings.
VOID ShellLevel2CommandsUnregister(VOID);
