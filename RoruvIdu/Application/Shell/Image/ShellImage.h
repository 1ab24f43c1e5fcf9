// Starting images from the shell: the image starter, which gives every
// started image a parameters protocol of its own (its words, with the full
// shell path first, and the caller's standard handles) and its command line
// as load options, and the shell protocol's Execute, which runs a line in a
// nested copy of the shell image or, with nesting off, in the running shell.
//
// An environment handed in ("name=value" strings) is applied around the
// start and taken back afterwards; non-volatile shell variables are never
// deleted by either step.
#pragma once

#include <Uefi.h>

#include <Protocol/DevicePath.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

// What the starter and Execute need of the running shell. A NULL member acts
// as a shell without that service.
typedef struct {
  // Runs one command line in this shell as if typed; *CommandStatus (when
  // not NULL) receives the command's status.
  EFI_STATUS (*RunLine)(const CHAR16 *CmdLine, EFI_STATUS *CommandStatus);
  // The shell's parameters instance, whose standard handles a started image
  // is given. NULL: the image gets no standard handles.
  EFI_SHELL_PARAMETERS_PROTOCOL *(*Parameters)(VOID);
  // The device the shell image was loaded from and the image's file path on
  // it; Execute starts this path again to nest. NULL when unknown.
  const EFI_DEVICE_PATH_PROTOCOL *(*OwnDevicePath)(VOID);
  const EFI_DEVICE_PATH_PROTOCOL *(*OwnFilePath)(VOID);
  // TRUE when the shell was started with "-nonest".
  BOOLEAN (*NoNestOption)(VOID);
  // A shell variable's value or NULL; the shell keeps the string.
  EFI_SHELL_GET_ENV GetEnv;
  // The shell path (map name included) of a device path, a new pool string
  // the caller frees, or NULL when no mapped file system holds it.
  EFI_SHELL_GET_FILE_PATH_FROM_DEVICE_PATH FilePathFromDevicePath;
  // Tells the user that an image is not an application and was not run.
  VOID (*ReportNotApplication)(VOID);
} SHELL_IMAGE_SERVICES;

// Copies *Services; NULL unbinds every service.
VOID ShellImageBind(const SHELL_IMAGE_SERVICES *Services);

// Loads the image at DevicePath as a child of *ParentImageHandle and starts
// it with CmdLine (in which "^#" becomes "#", other carets stay) as its load
// options and, split into words with quotes removed, as the Argv of a fresh
// parameters protocol installed on its handle for the duration of the start;
// Argv[0] is the image's shell path when it has one. Environment, when not
// NULL, is a NULL-terminated array of "name=value" strings applied as the
// shell variables while the image runs. *StartImageStatus (when not NULL)
// receives what the image returned; the result describes the start only:
//   EFI_SUCCESS            the image ran, or was no application (reported,
//                          unloaded, *StartImageStatus untouched)
//   EFI_INVALID_PARAMETER  ParentImageHandle, DevicePath or CmdLine NULL, a
//                          line too long for load options, an environment
//                          string without a name, or words that cannot be
//                          read (an unclosed quote)
//   EFI_OUT_OF_RESOURCES   an allocation failed
//   EFI_SECURITY_VIOLATION the platform refused to run the image
//   other                  LoadImage's failure, or a store failure while
//                          applying or taking back the environment
// Nothing loaded stays behind on any failure.
EFI_STATUS ShellStartImageEx(EFI_HANDLE *ParentImageHandle, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                             const CHAR16 *CmdLine, const CHAR16 *const *Environment,
                             EFI_STATUS *StartImageStatus);

// The starter as the command line uses it: the shell's own image handle
// (gImageHandle) as parent and the current environment.
EFI_STATUS ShellStartImage(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *CmdLine,
                           EFI_STATUS *ExitStatus);

// Whether Execute runs its line in the running shell: only when the shell
// was started with "-nonest" and "nonesting" reads "True" (any case).
BOOLEAN ShellImageNestingOff(VOID);

// The shell protocol's Execute. Nested: the shell image is started again
// from its own device and file path with
//   "Shell.efi -exit -nomap -noversion -nostartup " + CommandLine
// so that the child runs the one line and ends with its status, which
// reaches *StatusCode; the options keep it from printing a banner or a map
// listing and from running "startup.nsh" over the user's screen. In place:
// the line runs through RunLine, with Environment applied around it.
//   EFI_INVALID_PARAMETER  ParentImageHandle or CommandLine NULL, or a line
//                          past the string limit
//   EFI_UNSUPPORTED        nesting is on and the shell does not know where
//                          its own image came from (or, in place, there is
//                          no RunLine)
//   other                  the starter's or RunLine's result
EFI_STATUS ShellImageExecute(EFI_HANDLE *ParentImageHandle, const CHAR16 *CommandLine,
                             const CHAR16 *const *Environment, EFI_STATUS *StatusCode);
EFI_STATUS EFIAPI EfiShellExecute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine, CHAR16 **Environment,
                                  EFI_STATUS *StatusCode);
