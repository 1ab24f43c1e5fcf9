// The shell's command library: the sorted table of built-in commands, the
// built-in aliases, the profile list, the exit request and echo switch, the
// stack of running scripts, the files opened through the shell protocol and
// the collation instance every name comparison goes through.
//
// Each image that links the library has its own copy of this state. The
// image entry calls ShellCommandLibSetUp before any command group
// registers, and ShellCommandLibTearDown after the shell has ended.
#pragma once

#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/ShellArgsLib.h>
#include <Protocol/HiiPackages.h>
#include <Protocol/ShellDynamicCommand.h>
#include <Protocol/UnicodeCollation.h>
#include <ShellBase.h>

// A built-in command. It is called with a NULL image handle and the system
// table, and takes its words from the shell's parameters instance. (The
// name SHELL_COMMAND_HANDLER belongs to the dynamic-command protocol, whose
// handlers take other arguments.)
typedef SHELL_STATUS(EFIAPI *SHELL_BUILTIN_HANDLER)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The name of the manual file of a command's group.
typedef const CHAR16 *(EFIAPI *SHELL_GET_MAN_FILENAME)(VOID);

typedef struct {
  LIST_LINK Link;
  CHAR16 *CommandString;  // pool
  SHELL_GET_MAN_FILENAME ManFileNameOf;
  SHELL_BUILTIN_HANDLER Handler;
  BOOLEAN AffectsLastError;
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID HelpStringId;
} SHELL_COMMAND_NODE;

// A built-in alias; the script runner keeps its for-loop variables in the
// same record (CommandString the value, Alias the variable's name).
typedef struct {
  LIST_LINK Link;
  CHAR16 *CommandString;  // pool
  CHAR16 *Alias;          // pool
} SHELL_ALIAS_NODE;

typedef struct {
  SHELL_FILE_HANDLE Handle;
  CHAR16 *Path;  // pool copy of the path the file was opened by
} SHELL_OPEN_FILE;

typedef struct {
  LIST_LINK Link;
  SHELL_OPEN_FILE *Entry;
} SHELL_OPEN_FILE_NODE;

// One line of a running script.
typedef struct _SHELL_SCRIPT_LINE {
  LIST_LINK Link;
  UINTN LineNumber;
  CHAR16 *LineText;   // pool
  VOID *LoopState;    // pool or NULL; owned by the line
  BOOLEAN RestartPending;
  // For an if line, once its script's blocks are matched: the endif that
  // ends its block and the first else of its own depth (NULL for none).
  struct _SHELL_SCRIPT_LINE *IfEnd;
  struct _SHELL_SCRIPT_LINE *IfElse;
  // For an endif line, likewise: the if it closes (NULL for none).
  struct _SHELL_SCRIPT_LINE *IfStart;
} SHELL_SCRIPT_LINE;

// A running script. Everything it points to is pool it owns.
typedef struct {
  CHAR16 *ScriptName;
  CHAR16 **Argv;  // Argc entries, each pool or NULL
  UINTN Argc;
  LIST_LINK LineList;              // of SHELL_SCRIPT_LINE
  SHELL_SCRIPT_LINE *CurrentLine;  // NULL before the first line and after the last
  LIST_LINK LoopVariableList;      // of SHELL_ALIAS_NODE
  BOOLEAN IfBlocksMatched;         // every if line's IfEnd and IfElse are set
} SHELL_SCRIPT;

typedef struct {
  LIST_LINK Link;
  SHELL_SCRIPT *Script;
} SHELL_SCRIPT_STACK_NODE;

// One row of a command group's registration table.
typedef struct {
  const CHAR16 *Name;
  SHELL_BUILTIN_HANDLER Handler;
  BOOLEAN AffectsLastError;
  EFI_STRING_ID HelpStringId;
} SHELL_COMMAND_ENTRY;

typedef struct {
  const CHAR16 *Command;
  const CHAR16 *Alias;
} SHELL_BUILTIN_ALIAS_ENTRY;

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
extern LIST_LINK ShellCommandList;       // SHELL_COMMAND_NODE, in collation order of names
extern LIST_LINK ShellBuiltinAliasList;  // SHELL_ALIAS_NODE, in collation order of aliases
extern LIST_LINK ShellScriptStack;       // SHELL_SCRIPT_STACK_NODE, the running script first
extern LIST_LINK ShellOpenFileList;      // SHELL_OPEN_FILE_NODE, the latest first
// ";" followed by every profile that registered commands, each followed by
// ";"; NULL until a command with a profile registers. mProfileListSize is
// the size of its allocation in bytes.
extern CHAR16 *mProfileList;
extern UINTN mProfileListSize;
extern EFI_UNICODE_COLLATION_PROTOCOL *ShellCollation;
extern BOOLEAN EchoOn;
extern BOOLEAN ExitPending;
extern BOOLEAN ExitOnlyScript;
extern UINT64 PendingExitCode;

// Empties the lists, switches echo on, clears the exit request and the
// profile list (without freeing: this is the image's first step), then
// chooses the collation instance; the status of ShellCommandLibPrepare.
EFI_STATUS ShellCommandLibSetUp(VOID);
// Frees every command, built-in alias, script, open-file record and the
// profile list, and forgets the collation instance. The open files
// themselves are not closed.
VOID ShellCommandLibTearDown(VOID);

// Chooses ShellCollation once: the first collation 2 instance that offers
// the language of "PlatformLang", or the first instance when no instance
// offers it or the variable is absent. EFI_SUCCESS when an instance is
// chosen (now or before), EFI_UNSUPPORTED when there is none.
EFI_STATUS ShellCommandLibPrepare(VOID);

// ShellCollation's StriColl: negative, 0 or positive. ShellCollation unset
// is an assertion; the comparison then folds ASCII letters only.
INTN ShellCommandStriColl(const CHAR16 *A, const CHAR16 *B);

// ---------------------------------------------------------------------------
// The command table
// ---------------------------------------------------------------------------
// Registers a built-in command. EFI_ALREADY_STARTED when Name is already a
// built-in or a dynamic command (nothing changes); EFI_INVALID_PARAMETER
// for a NULL Name or Handler; EFI_OUT_OF_RESOURCES with nothing changed.
// Level is accepted and not used. A non-empty ProfileName (NULL counts as
// empty) is entered once in the profile list.
EFI_STATUS ShellCommandTableAdd(const CHAR16 *Name, SHELL_BUILTIN_HANDLER Handler,
                                SHELL_GET_MAN_FILENAME ManFileNameOf, UINT32 Level,
                                const CHAR16 *ProfileName, BOOLEAN AffectsLastError,
                                EFI_HII_HANDLE HiiHandle, EFI_STRING_ID HelpStringId);
// TRUE when Name is a built-in command or a dynamic command answers it.
// Name NULL is an assertion (FALSE).
BOOLEAN ShellCommandTableContains(const CHAR16 *Name);
// The built-in command called Name, or NULL.
SHELL_COMMAND_NODE *ShellCommandFind(const CHAR16 *Name);
// The first dynamic-command instance whose CommandName is Name, or NULL.
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *ShellDynamicCommandLookup(const CHAR16 *Name);

// Registers the rows of a group's table in order at level 0. Every row is
// tried; a name already known is passed over as start-up expects. The
// status is EFI_SUCCESS, or the first failure other than EFI_ALREADY_STARTED.
EFI_STATUS ShellCommandRegisterEntries(const SHELL_COMMAND_ENTRY *Entries, UINTN Count,
                                       SHELL_GET_MAN_FILENAME ManFileNameOf, const CHAR16 *ProfileName,
                                       EFI_HII_HANDLE HiiHandle);

// ---------------------------------------------------------------------------
// Built-in aliases
// ---------------------------------------------------------------------------
// EFI_SUCCESS, EFI_INVALID_PARAMETER for a NULL text, EFI_OUT_OF_RESOURCES
// with nothing linked.
EFI_STATUS ShellBuiltinAliasAdd(const CHAR16 *Command, const CHAR16 *Alias);
// Adds the rows in order; EFI_SUCCESS or the first failure (the rows after
// it are still tried).
EFI_STATUS ShellBuiltinAliasAddEntries(const SHELL_BUILTIN_ALIAS_ENTRY *Entries, UINTN Count);
// TRUE when Name is the command or the alias text of a built-in alias.
// Name NULL is an assertion (FALSE).
BOOLEAN ShellBuiltinAliasMatches(const CHAR16 *Name);

// ---------------------------------------------------------------------------
// The exit request
// ---------------------------------------------------------------------------
// Flips ExitPending and records ExitCode; ExitOnlyScript follows ScriptOnly
// when an exit became pending and is cleared when the request was withdrawn.
VOID ShellCommandToggleExit(BOOLEAN ScriptOnly, UINT64 ExitCode);
BOOLEAN ShellCommandGetScriptExit(VOID);

// ---------------------------------------------------------------------------
// The script stack
// ---------------------------------------------------------------------------
// The running script, NULL when none runs.
SHELL_SCRIPT *ShellScriptStackTop(VOID);
// Puts Script on top; the stack then owns it. EFI_INVALID_PARAMETER for
// NULL, EFI_OUT_OF_RESOURCES (the caller keeps Script).
EFI_STATUS ShellScriptStackPush(SHELL_SCRIPT *Script);
// Unlinks the top node and frees it with its script; nothing when empty.
VOID ShellScriptStackPop(VOID);
// Frees the name, every argument and the vector, every line with its text
// and loop state, every loop variable with both texts, and the record.
// NULL does nothing.
VOID ShellScriptFree(SHELL_SCRIPT *Script);

// ---------------------------------------------------------------------------
// Files opened through the shell protocol
// ---------------------------------------------------------------------------
// Remembers Handle with a copy of Path; returns Handle, or NULL when either
// is NULL or memory runs out (nothing kept).
SHELL_FILE_HANDLE ShellOpenFileListAdd(SHELL_FILE_HANDLE Handle, const CHAR16 *Path);
// Forgets Handle; TRUE when it was remembered.
BOOLEAN ShellOpenFileListRemove(SHELL_FILE_HANDLE Handle);
// The path Handle was opened by (owned by the list), or NULL.
const CHAR16 *ShellOpenFileListPath(SHELL_FILE_HANDLE Handle);
// TRUE when the file's position equals its size. Handle (an
// EFI_FILE_PROTOCOL underneath) NULL is an assertion; FALSE when the
// position or the information cannot be read. The position is left as
// it was.
BOOLEAN ShellFileHandleAtEnd(SHELL_FILE_HANDLE Handle);

// ---------------------------------------------------------------------------
// Hex dump into a string
// ---------------------------------------------------------------------------
// Appends DataSize bytes of Data to Buffer (a pool string, or NULL for
// none) as rows of 16 bytes: "    OOOOOOOO: HH HH ... *text*\r\n", the
// offset counted from 0, a '-' after the eighth byte, characters 0x20 to
// 0x7A shown as they are and others as '.'. Buffer is consumed: it is
// freed whenever a new string replaces it, and also on failure, when the
// answer is NULL. Data NULL with a DataSize is a failure. Indent and
// Offset are accepted and not used.
CHAR16 *ShellHexDumpAppend(CHAR16 *Buffer, UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *Data);

// ---------------------------------------------------------------------------
// Mappings
// ---------------------------------------------------------------------------
#include <Protocol/DevicePath.h>

// One name of a device: a default name (FS0:, BLK0:) or a consistent name,
// or one the user gave. Everything it points to is pool it owns.
typedef struct {
  LIST_LINK Link;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // pool copy
  CHAR16 *MapName;                       // pool, ends in ':'
  CHAR16 *CurrentDirectoryPath;          // pool, without the map name, or NULL
  UINT64 Flags;
} SHELL_MAP_NODE;

extern LIST_LINK ShellMapList;            // SHELL_MAP_NODE, in the order added
extern SHELL_MAP_NODE *ShellCurrentMap;   // member of ShellMapList, or NULL
extern UINTN NextFsNumber;                // number of the next FS%d: name
extern UINTN NextBlkNumber;               // number of the next BLK%d: name

// Adds a mapping of Name (which should end in ':') to a copy of DevicePath
// at the end of the list; Flags is stored as 0. With ExtendPath, the
// volatile variable "path" (through gEfiShellProtocol) gains
// "Name\efi\tools\;Name\efi\boot\;Name\", after a ';' when it held
// something. EFI_INVALID_PARAMETER for a NULL argument,
// EFI_OUT_OF_RESOURCES with nothing linked and "path" untouched, or the
// failure of the variable's write (the mapping then stays).
EFI_STATUS ShellMapListAdd(const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Flags,
                           BOOLEAN ExtendPath);
// The first mapping whose name equals Name under the collation, or NULL.
SHELL_MAP_NODE *ShellMapListFind(const CHAR16 *Name);
// A new pool string "FS%d:" (Block FALSE) or "BLK%d:" with the next number
// of its kind, which then counts on; NULL when out of memory (the counter
// does not move).
CHAR16 *ShellMapNextDefaultName(BOOLEAN Block);
// Forgets every mapping, empties "path", then names every file system
// (FSn: with its consistent name after it) and every block device (BLKn:),
// each kind in the order of its device paths' texts. A current mapping is
// found again from the name in "cwd". EFI_NOT_FOUND when there is neither
// a file system nor a block device; EFI_UNSUPPORTED when "cwd" holds no
// ':' and EFI_OUT_OF_RESOURCES when memory ran out (in both cases every
// device that could be named still is).
EFI_STATUS ShellMapRebuildAll(VOID);
// Unlinks and frees every mapping with its name, path and current
// directory; ShellCurrentMap becomes NULL.
VOID ShellMapListFreeAll(VOID);

// ---------------------------------------------------------------------------
// Consistent mapping names
// ---------------------------------------------------------------------------
// A name that stays the same from boot to boot while the hardware does:
// the medium's kind ("F", "FP", "HD", "CD"), the place of the device's
// hardware among the hardware of all storage devices, then the device
// path's nodes encoded in runs that alternate digits and letters, and ':'.
//
// The table of hardware: a NULL-terminated pool array of pool device paths,
// the distinct hardware parts of the paths of every handle with block I/O
// or a simple file system, in the order of their texts. EFI_SUCCESS with
// *Table set (an empty table when no handle has a device path),
// EFI_INVALID_PARAMETER for a NULL Table, EFI_OUT_OF_RESOURCES (nothing
// kept), or the failure to list the handles.
EFI_STATUS ConsistMapTableBuild(EFI_DEVICE_PATH_PROTOCOL ***Table);
// The consistent name of DevicePath as a new pool string, or NULL when its
// hardware is not in Table, a node is malformed or too short for its kind,
// no end node comes within 1 MiB, a USB node's device cannot be asked for
// its interface, or memory ran out.
// NULL arguments are assertions (NULL).
CHAR16 *ConsistMapMakeName(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_DEVICE_PATH_PROTOCOL *const *Table);
// Frees every path of Table and Table itself. NULL is an assertion.
VOID ConsistMapTableFree(EFI_DEVICE_PATH_PROTOCOL **Table);

// ---------------------------------------------------------------------------
// The parse step of a built-in command
// ---------------------------------------------------------------------------
// Parses the words of the bound parameters instance against Table. A word
// the table does not know prints UnknownFlagId of HiiHandle with the
// command's name and the word; then, as on any failure, *Status says why and
// the result is NULL. A command without words gets an empty package, so a
// non-NULL result always holds one.
SHELL_ARG_PACKAGE *ShellCommandParseWords(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table,
                                          BOOLEAN AlwaysAllowNumbers, EFI_HII_HANDLE HiiHandle,
                                          EFI_STRING_ID UnknownFlagId, SHELL_STATUS *Status);
