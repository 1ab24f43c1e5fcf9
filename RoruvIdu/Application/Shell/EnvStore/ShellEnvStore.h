// The shell's environment: an in-memory list that mirrors the shell
// variables of the variable store, and the operations that load that list
// and replace the store's shell variables as a whole.
//
// Every function reaches the store through gRT; none of them asserts on
// anything the store or a caller hands in.
#pragma once

#include <Uefi.h>

#include <Library/BaseLib.h>

// 158DEF5A-F656-419C-B027-7A3192C079D2: the vendor GUID of shell variables.
inline constexpr EFI_GUID gShellVariableGuid = {
    0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};

// The attributes a shell variable is stored with.
inline constexpr UINT32 kShellEnvVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 kShellEnvNonVolatile =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// One listed variable. Value is always NUL-terminated in memory; the store
// holds it without the terminator.
typedef struct {
  LIST_LINK Link;
  CHAR16 *Key;
  CHAR16 *Value;
  UINT32 Attributes;
} SHELL_ENV_NODE;

// The shell's environment list (names compared exactly). Empty until the
// shell loads it with ShellEnvListLoad.
extern LIST_LINK ShellEnvList;

// Puts Key in ShellEnvList, or replaces the value and attributes of its
// entry in place. Value is copied as ValueSize bytes (the caller counts the
// terminator); the copy is terminated even when Value is not.
// EFI_INVALID_PARAMETER for a NULL Value or Key or a ValueSize of 0;
// EFI_OUT_OF_RESOURCES leaves the list as it was.
EFI_STATUS ShellEnvListSet(UINT32 Attributes, UINTN ValueSize, const CHAR16 *Value, const CHAR16 *Key);

// Unlinks and frees Key's entry of ShellEnvList. EFI_NOT_FOUND when there is
// none, EFI_INVALID_PARAMETER for a NULL Key.
EFI_STATUS ShellEnvListRemove(const CHAR16 *Key);

// Unlinks and frees every entry of List; List is left empty.
VOID ShellEnvListFree(LIST_LINK *List);

// Frees an entry (not linked to any list) with whatever of its key and value
// it has.
VOID ShellEnvNodeFree(SHELL_ENV_NODE *Node);

// The entry of List named Key, or NULL.
SHELL_ENV_NODE *ShellEnvListFind(const LIST_LINK *List, const CHAR16 *Key);

// Appends every shell variable of the store to List, in store order. On an
// error (of the store, or EFI_OUT_OF_RESOURCES) the entries appended so far
// are freed again and List is as it was. A NULL List is EFI_INVALID_PARAMETER.
EFI_STATUS ShellEnvListLoad(LIST_LINK *List);

// Makes the store's shell variables exactly those of List, each written with
// kShellEnvNonVolatile when bit 0 of its Attributes is set and
// kShellEnvVolatile otherwise; an entry with an empty value stands for no
// variable. Variables already stored with the same value and volatility are
// not written again. When a write fails, the store is put back as it was
// and the error returned. List's entries are freed in every case.
EFI_STATUS ShellEnvStoreReplace(LIST_LINK *List);

// Applies a NULL-terminated array of "name=value" strings as the shell's
// environment: each pair is stored volatile (a later pair of the same name
// wins, "name=" stands for no variable), and every other volatile shell
// variable is deleted. Non-volatile shell variables are never deleted: one
// the pairs do not name is kept, and one they name takes the pair's value and
// stays non-volatile, so that ShellEnvStoreReplace with a copy loaded before
// gives every variable back. A string without '=' or with an empty name is
// EFI_INVALID_PARAMETER and allocation failure EFI_OUT_OF_RESOURCES, both
// before the store is touched; a failed write puts the store back as it was.
EFI_STATUS ShellEnvStoreReplaceFromPairs(const CHAR16 *const *Environment);

// TRUE for the names the shell itself writes ("cwd", "path", "lasterror",
// ...), which its internal setter writes past the read-only rule.
BOOLEAN ShellEnvIsFixedRoleName(const CHAR16 *Name);

// Variables only the shell itself sets: "cwd", "lasterror", "profiles",
// the three version variables, and "nonesting" unless the shell was started
// so that it may be changed (ShellEnvNoNestWritable).
extern BOOLEAN ShellEnvNoNestWritable;
BOOLEAN ShellEnvIsReadOnly(const CHAR16 *Name);

// Whether the shell variable Name is volatile: one that does not exist
// counts as volatile; a store error other than EFI_NOT_FOUND is returned.
EFI_STATUS ShellEnvIsVolatile(const CHAR16 *Name, BOOLEAN *Volatile);
