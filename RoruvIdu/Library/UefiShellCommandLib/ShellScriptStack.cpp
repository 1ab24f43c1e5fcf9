// The stack of running scripts: the script runner pushes a script when it
// starts one and pops it when it ends, so nested scripts unwind in order.
#include "CommandLibInternal.h"

SHELL_SCRIPT *ShellScriptStackTop(VOID) {
  if (IsListEmpty(&ShellScriptStack)) {
    return NULL;
  }
  return BASE_CR(GetFirstNode(&ShellScriptStack), SHELL_SCRIPT_STACK_NODE, Link)->Script;
}

EFI_STATUS ShellScriptStackPush(SHELL_SCRIPT *Script) {
  if (Script == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_SCRIPT_STACK_NODE *Node =
      static_cast<SHELL_SCRIPT_STACK_NODE *>(PoolAllocZero(sizeof(SHELL_SCRIPT_STACK_NODE)));
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Node->Script = Script;
  LinkAtListFront(&ShellScriptStack, &Node->Link);
  return EFI_SUCCESS;
}

VOID ShellScriptStackPop(VOID) {
  if (IsListEmpty(&ShellScriptStack)) {
    return;
  }
  SHELL_SCRIPT_STACK_NODE *Node = BASE_CR(GetFirstNode(&ShellScriptStack), SHELL_SCRIPT_STACK_NODE, Link);
  UnlinkListEntry(&Node->Link);
  ShellScriptFree(Node->Script);
  PoolFree(Node);
}

VOID ShellScriptFree(SHELL_SCRIPT *Script) {
  if (Script == NULL) {
    return;
  }
  if (Script->ScriptName != NULL) {
    PoolFree(Script->ScriptName);
  }
  if (Script->Argv != NULL) {
    for (UINTN Index = 0; Index < Script->Argc; Index++) {
      if (Script->Argv[Index] != NULL) {
        PoolFree(Script->Argv[Index]);
      }
    }
    PoolFree(Script->Argv);
  }
  // A record that was never set up has no list heads: zeroed links.
  // The lines go in one walk: the list is checked once, by IsListEmpty, and
  // then followed link by link, where taking the first line off again and
  // again would check the whole list per line and cost the square of the
  // script's length.
  if (Script->LineList.ForwardLink != NULL && !IsListEmpty(&Script->LineList)) {
    LIST_LINK *Head = &Script->LineList;
    for (LIST_LINK *Link = Head->ForwardLink; Link != NULL && Link != Head;) {
      SHELL_SCRIPT_LINE *Line = BASE_CR(Link, SHELL_SCRIPT_LINE, Link);
      Link = Link->ForwardLink;
      if (Line->LineText != NULL) {
        PoolFree(Line->LineText);
      }
      if (Line->LoopState != NULL) {
        PoolFree(Line->LoopState);
      }
      PoolFree(Line);
    }
    InitEmptyList(Head);
  }
  if (Script->LoopVariableList.ForwardLink != NULL) {
    while (!IsListEmpty(&Script->LoopVariableList)) {
      SHELL_ALIAS_NODE *Variable = BASE_CR(GetFirstNode(&Script->LoopVariableList), SHELL_ALIAS_NODE, Link);
      UnlinkListEntry(&Variable->Link);
      if (Variable->CommandString != NULL) {
        PoolFree(Variable->CommandString);
      }
      if (Variable->Alias != NULL) {
        PoolFree(Variable->Alias);
      }
      PoolFree(Variable);
    }
  }
  PoolFree(Script);
}
