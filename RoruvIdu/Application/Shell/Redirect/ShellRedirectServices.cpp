// The running shell as redirection and pipes see it.
#include <Library/BaseMemoryLib.h>

#include "ShellRedirectInternal.h"

// Holds no services until ShellRedirectBind copies a table in; the two functions below look at it
// on each call and turn an unset member into silence or "no pipe".
SHELL_REDIRECT_SERVICES gShellRedirectServices = {};

VOID ShellRedirectBind(const SHELL_REDIRECT_SERVICES *Services) {
  if (Services == NULL) {
    MemZero(&gShellRedirectServices, sizeof(gShellRedirectServices));
  } else {
    gShellRedirectServices = *Services;
  }
}

VOID RedirectPrint(EFI_STRING_ID Id) {
  if (gShellRedirectServices.PrintHii == NULL) {
    return;
  }
  EFI_HII_HANDLE Handle = gShellRedirectServices.HiiHandle != NULL ? *gShellRedirectServices.HiiHandle : NULL;
  gShellRedirectServices.PrintHii(-1, -1, NULL, Id, Handle);
}

SPLIT_LIST *RedirectInnermostPipe(VOID) {
  LIST_LINK *List = gShellRedirectServices.SplitList;
  // A zeroed list head has a null ForwardLink, so that is tested before IsListEmpty follows the
  // links.
  if (List == NULL || List->ForwardLink == NULL || IsListEmpty(List)) {
    return NULL;
  }
  return BASE_CR(GetFirstNode(List), SPLIT_LIST, Link);
}
