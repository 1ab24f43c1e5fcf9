// bcfg driver|boot dump|add|addp|addh|rm|mv|mod|modf|modp|modh ... [-v]
// [-opt # data]: registration and the reading of the command line.
#include "BcfgInternal.h"

#include <Library/BaseLib.h>
#include <Library/ByteReader.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellArgsLib.h>
#include <Library/ShellBcfgCommandLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Registers the bcfg command with the shell and turns its command line into one BcfgRequest. The
// handler parses the words, picks the driver or boot target, reads that target's order list and
// then reads the sub-command words, because rm, mv and the mod forms check their positions against
// the list's length. The finished request goes to the function for its operation, and its pool
// copies are freed on return. BcfgPrint uses the package handle kept here, so registration has to
// publish the strings before the handler runs.
EFI_HII_HANDLE gShellBcfgHiiHandle = NULL;

namespace {

constexpr EFI_GUID kBcfgPackageListGuid = {
    0x5F5F605D, 0x1583, 0x4A2D, {0xA6, 0xB2, 0xEB, 0x12, 0xDA, 0xB4, 0xA2, 0xB6}};

const SHELL_OPTION_SPEC kBcfgOptions[] = {{u"-v", OptionFlag}, {u"-opt", OptionValueList}, {NULL, OptionKindEnd}};

const CHAR16 *EFIAPI BcfgManFileName(VOID) { return u"ShellCommands"; }

// Gives ScopedOwner a Close that returns a status, although ShellArgsFree yields none, so the
// parsed words are freed on each way out of the handler.
struct BcfgArgsCloser {
  static RETURN_STATUS Close(SHELL_ARG_PACKAGE *Package) {
    ShellArgsFree(Package);
    return RETURN_SUCCESS;
  }
};

// The request's pool copies, freed when the handler returns.
struct BcfgRequestOwner {
  // OptData is not freed below: the handler takes it from ShellArgsFlagValue as a const pointer,
  // not as a pool copy made here.
  BcfgRequest Request;
  ~BcfgRequestOwner() {
    if (Request.FileName != NULL) PoolFree(Request.FileName);
    if (Request.Description != NULL) PoolFree(Request.Description);
    if (Request.Order != NULL) PoolFree(Request.Order);
  }
};

// A hexadecimal number word; FALSE after message 5 naming it.
BOOLEAN BcfgNumberWord(const CHAR16 *Word, UINT64 *Value) {
  // The NULL test comes first, so neither number function sees a missing word. Numbers are read as
  // hexadecimal even without a prefix: "10" gives 16.
  if (Word == NULL || !ShellIsNumber(Word, TRUE) || EFI_ERROR(ShellParseUint64(Word, Value, TRUE, FALSE))) {
    BcfgPrint(STR_BCFG_GEN_PARAM_INV, Word == NULL ? u"" : Word);
    return FALSE;
  }
  return TRUE;
}

// A place in the order: a number below OrderCount. The check is made on
// the whole value, so 0x10000 is not taken for entry 0.
BOOLEAN BcfgIndexWord(const CHAR16 *Word, UINTN OrderCount, UINT64 *Value) {
  if (!BcfgNumberWord(Word, Value)) {
    return FALSE;
  }
  // With three entries 0 to 2 pass and 3 is refused. With an empty order no number passes.
  if (*Value >= OrderCount) {
    BcfgPrint(STR_BCFG_NUMBER_RANGE, OrderCount);
    return FALSE;
  }
  return TRUE;
}

// StrSize counts bytes with the terminator, so the copy is a complete string. Word must not be
// NULL, and BcfgRequestOwner frees the copies stored in the request.
CHAR16 *BcfgCopy(const CHAR16 *Word) { return (CHAR16 *)PoolAllocCopy(StrSize(Word), Word); }

// The order list as numbers; an odd last byte is no entry.
SHELL_STATUS BcfgReadOrder(BcfgTarget Target, BcfgRequest &Request, UINTN *OrderCount) {
  *OrderCount = 0;
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  EFI_STATUS Status =
      ReadGlobalVariableAlloc(BmLoadOptionOrderName(BcfgOptionType(Target)), (VOID **)Bytes.Out(), &Size);
  // Only lack of memory is a failure. Any other read error, such as a variable that does not exist
  // yet, leaves an empty order, so add can create the first entry.
  if (Status == EFI_OUT_OF_RESOURCES) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status) || Bytes.Get() == NULL) {
    Size = 0;
  }
  // Eight spare zero bytes, so the lists built from it always have room.
  Request.Order = (UINT16 *)PoolAllocZero((Size / 2) * sizeof(UINT16) + 8);
  if (Request.Order == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  ByteReader Reader(Bytes.Get(), Size);
  // Entries are stored low byte first. The five bytes 01 00 03 00 07 give the two entries 1 and 3,
  // and the last byte is dropped.
  for (UINTN I = 0; I < Size / 2; I++) {
    Request.Order[I] = Reader.Le16(I * 2);
  }
  *OrderCount = Size / 2;
  return SHELL_SUCCESS;
}

// Step 5 of the command line: the sub-command words from the third on.
SHELL_STATUS BcfgReadSubCommands(const SHELL_ARG_PACKAGE *Package, BOOLEAN Verbose, UINTN OrderCount,
                                 BcfgRequest &Request) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  const UINTN Count = ShellArgsPositionalCount(Package);
  // Word 1 is the target, so sub-commands start at word 2. Each branch skips its own operands, and
  // the first failure ends the loop.
  for (UINTN I = 2; I < Count && Result == SHELL_SUCCESS; I++) {
    const CHAR16 *Word = ShellArgsPositional(Package, I);
    // Words after this one: with Count 6 and I 2, Left is 3, for the operands at 3, 4 and 5.
    const UINTN Left = Count - I - 1;
    auto Arg = [&](UINTN N) { return ShellArgsPositional(Package, I + N); };
    if (ShellCommandStriColl(Word, u"dump") == 0) {
      Request.Operation = BcfgOperation::Dump;
      // "bcfg boot dump" is exactly three words, so a larger count means there is something
      // besides dump.
      if (Count > 3) {
        BcfgPrint(STR_BCFG_TOO_MANY);
        Result = SHELL_INVALID_PARAMETER;
      }
      continue;
    }
    // Dump has already continued above, so every word that gets here is refused when -v is given.
    if (Verbose) {
      BcfgPrint(STR_BCFG_GEN_PARAM_INV, u"-v (without dump)");
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    const BOOLEAN Add = ShellCommandStriColl(Word, u"add") == 0;
    const BOOLEAN Addp = ShellCommandStriColl(Word, u"addp") == 0;
    const BOOLEAN Addh = ShellCommandStriColl(Word, u"addh") == 0;
    if (Add || Addp || Addh) {
      Request.Operation = Add ? BcfgOperation::Add : Addp ? BcfgOperation::Addp : BcfgOperation::Addh;
      if (Left < 3) {
        BcfgPrint(STR_BCFG_TOO_FEW);
        Result = SHELL_INVALID_PARAMETER;
        continue;
      }
      // The position is not held to the order's length here, since BcfgAdd turns anything past the
      // end into an append: 9 with three entries inserts at 3.
      if (!BcfgNumberWord(Arg(1), &Request.Position)) {
        Result = SHELL_INVALID_PARAMETER;
      } else if (Addh) {
        UINT64 Handle = 0;
        if (!BcfgNumberWord(Arg(2), &Handle)) {
          Result = SHELL_INVALID_PARAMETER;
        }
        Request.HandleNumber = (UINTN)Handle;
        // A number too wide for UINTN becomes 0, because its truncated low part could name a
        // different handle.
        if (Handle > MAX_UINTN) Request.HandleNumber = 0;
      } else {
        Request.FileName = BcfgCopy(Arg(2));
      }
      Request.Description = BcfgCopy(Arg(3));
      // Result is tested so that a bad number, already reported, does not get a second message. In
      // that case FileName is NULL only because it was never copied.
      if ((Request.Description == NULL || (!Addh && Request.FileName == NULL)) && Result == SHELL_SUCCESS) {
        BcfgPrint(STR_BCFG_GEN_OUT_MEM);
        Result = SHELL_OUT_OF_RESOURCES;
      }
      // Skips the three operands; the loop's own increment then steps past the sub-command word.
      I += 3;
      continue;
    }
    if (ShellCommandStriColl(Word, u"rm") == 0) {
      Request.Operation = BcfgOperation::Rm;
      if (Left < 1) {
        BcfgPrint(STR_BCFG_TOO_FEW);
        Result = SHELL_INVALID_PARAMETER;
        continue;
      }
      // BcfgRemove indexes the order with this position without checking it again, so the range
      // must be settled here.
      if (!BcfgIndexWord(Arg(1), OrderCount, &Request.Position)) {
        Result = SHELL_INVALID_PARAMETER;
      }
      I += 1;
      continue;
    }
    if (ShellCommandStriColl(Word, u"mv") == 0) {
      Request.Operation = BcfgOperation::Mv;
      if (Left < 2) {
        BcfgPrint(STR_BCFG_TOO_FEW);
        Result = SHELL_INVALID_PARAMETER;
        continue;
      }
      // The destination is read only once the source is known to be valid, so a bad source gives a
      // single message.
      if (!BcfgIndexWord(Arg(1), OrderCount, &Request.Position) || !BcfgNumberWord(Arg(2), &Request.NewPosition)) {
        Result = SHELL_INVALID_PARAMETER;
      } else if (Request.NewPosition == Request.Position || Request.NewPosition >= OrderCount) {
        BcfgPrint(STR_BCFG_NUMBER_RANGE, OrderCount);
        Result = SHELL_INVALID_PARAMETER;
      }
      I += 2;
      continue;
    }
    const BOOLEAN Mod = ShellCommandStriColl(Word, u"mod") == 0;
    const BOOLEAN Modf = ShellCommandStriColl(Word, u"modf") == 0;
    const BOOLEAN Modp = ShellCommandStriColl(Word, u"modp") == 0;
    const BOOLEAN Modh = ShellCommandStriColl(Word, u"modh") == 0;
    if (Mod || Modf || Modp || Modh) {
      Request.Operation = Mod    ? BcfgOperation::Mod
                          : Modf ? BcfgOperation::Modf
                          : Modp ? BcfgOperation::Modp
                                 : BcfgOperation::Modh;
      if (Left < 2) {
        BcfgPrint(STR_BCFG_TOO_FEW);
        Result = SHELL_INVALID_PARAMETER;
        continue;
      }
      if (!BcfgIndexWord(Arg(1), OrderCount, &Request.Position)) {
        Result = SHELL_INVALID_PARAMETER;
      } else if (Modh) {
        UINT64 Handle = 0;
        if (!BcfgNumberWord(Arg(2), &Handle)) {
          Result = SHELL_INVALID_PARAMETER;
        }
        // 0 stands for a number that does not fit, and BcfgModify rejects a modh request whose
        // handle number is 0.
        Request.HandleNumber = Handle > MAX_UINTN ? 0 : (UINTN)Handle;
      } else {
        // The operand is the new description for mod and a file word for modf and modp, so one
        // copy goes to whichever field the operation reads.
        CHAR16 *Copy = BcfgCopy(Arg(2));
        (Mod ? Request.Description : Request.FileName) = Copy;
        if (Copy == NULL) {
          BcfgPrint(STR_BCFG_GEN_OUT_MEM);
          Result = SHELL_OUT_OF_RESOURCES;
        }
      }
      I += 2;
      continue;
    }
    BcfgPrint(STR_BCFG_GEN_PARAM_INV, Word);
    Result = SHELL_INVALID_PARAMETER;
  }
  return Result;
}

SHELL_STATUS EFIAPI BcfgCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  EFI_STATUS Bound = ShellLibRebind();
  ASSERT_EFI_ERROR(Bound);
  Bound = ShellCommandLibPrepare();
  ASSERT_EFI_ERROR(Bound);
  SHELL_STATUS Result = SHELL_SUCCESS;
  ScopedOwner<SHELL_ARG_PACKAGE *, BcfgArgsCloser> Package(
      ShellCommandParseWords(u"bcfg", kBcfgOptions, TRUE, gShellBcfgHiiHandle, STR_BCFG_GEN_PROBLEM, &Result));
  if (Package.Get() == NULL) {
    return Result;
  }
  // Declared after Package, so it is destroyed first and the argument package outlives the request
  // whose OptData came from it.
  BcfgRequestOwner Owner;
  BcfgRequest &Request = Owner.Request;
  const BOOLEAN HasOpt = ShellArgsHasFlag(Package.Get(), u"-opt");
  if (HasOpt) {
    Request.OptData = ShellArgsFlagValue(Package.Get(), u"-opt");
    Request.Operation = BcfgOperation::Opt;
    if (Request.OptData == NULL) {
      BcfgPrint(STR_BCFG_GEN_NO_VALUE, u"-opt");
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  const UINTN Words = ShellArgsPositionalCount(Package.Get());
  // With -opt the index and data are the option's value, so the command name and target suffice.
  // Other forms also need a sub-command.
  if (Words < 3 && !(HasOpt && Words == 2)) {
    BcfgPrint(STR_BCFG_TOO_FEW);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *TargetWord = ShellArgsPositional(Package.Get(), 1);
  if (ShellCommandStriColl(TargetWord, u"driver") == 0) {
    Request.Target = BcfgTarget::Driver;
  } else if (ShellCommandStriColl(TargetWord, u"boot") == 0) {
    Request.Target = BcfgTarget::Boot;
  } else {
    BcfgPrint(STR_BCFG_NEED_TARGET);
    return SHELL_INVALID_PARAMETER;
  }
  // A missing -opt value is held until here, so a wrong word count or target is still reported
  // before the handler gives up.
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  UINTN OrderCount = 0;
  Result = BcfgReadOrder(Request.Target, Request, &OrderCount);
  if (Result != SHELL_SUCCESS) {
    BcfgPrint(STR_BCFG_GEN_OUT_MEM);
    return Result;
  }
  const BOOLEAN Verbose = ShellArgsHasFlag(Package.Get(), u"-v");
  // With -opt and just two words the loop inside does not run, and the operation stays Opt.
  Result = BcfgReadSubCommands(Package.Get(), Verbose, OrderCount, Request);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  switch (Request.Operation) {
    case BcfgOperation::Dump:
      return BcfgDump(Request, OrderCount, Verbose);
    case BcfgOperation::Add:
    case BcfgOperation::Addp:
    case BcfgOperation::Addh:
      return BcfgAdd(Request, OrderCount);
    case BcfgOperation::Rm:
      return BcfgRemove(Request, OrderCount);
    case BcfgOperation::Mv:
      return BcfgMove(Request, OrderCount);
    case BcfgOperation::Opt:
      return BcfgAddOptional(Request, OrderCount);
    case BcfgOperation::Mod:
    case BcfgOperation::Modf:
    case BcfgOperation::Modp:
    case BcfgOperation::Modh:
      return BcfgModify(Request, OrderCount);
    // Not reached: without -opt there are at least three words, and the first sub-command word
    // either sets an operation or fails.
    case BcfgOperation::None:
      break;
  }
  return SHELL_SUCCESS;
}

}  // namespace

EFI_STATUS BcfgCommandRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, const CHAR16 *Profile) {
  (VOID) SystemTable;
  // The strings are published once; a later call finds the handle set and only adds the table
  // entry.
  if (gShellBcfgHiiHandle == NULL) {
    gShellBcfgHiiHandle =
        HiiPublishPackages(&kBcfgPackageListGuid, ImageHandle, BcfgCommandsStrings, (const UINT8 *)NULL);
    if (gShellBcfgHiiHandle == NULL) {
      return EFI_DEVICE_ERROR;
    }
  }
  return ShellCommandTableAdd(u"bcfg", BcfgCommandHandler, BcfgManFileName, 0, Profile, FALSE, gShellBcfgHiiHandle,
                              STR_GET_HELP_BCFG);
}

VOID BcfgCommandUnregister(VOID) {
  if (gShellBcfgHiiHandle != NULL) {
    HiiUnpublishPackages(gShellBcfgHiiHandle);
    // Cleared so that a second call does nothing and a later registration publishes the strings
    // again.
    gShellBcfgHiiHandle = NULL;
  }
}
