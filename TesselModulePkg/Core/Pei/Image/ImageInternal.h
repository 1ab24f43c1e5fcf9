// Image loading inside the core: the core's own load-file PPI and the steps
// behind it, callable with the record so tests need no services pointer.
#pragma once

#include "PeiCore.h"

#include <Library/PeCoffLib.h>

// Whether the early phase runs images of this machine type: the build's own,
// and on the host both PE formats the host tests feed.
BOOLEAN PeiImageMachineRuns(UINT16 Machine);

// The load-file member's work for the record: finds the file's TE or PE32
// section, describes the image, runs it in place or copies it into
// boot-services-code pages, and relocates it.
EFI_STATUS PeiLoadImageFromFile(PEI_DISPATCHER_STATE *State, EFI_PEI_FILE_HANDLE FileHandle,
                                EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState);

// The load-file PPI member (the services pointer names the record).
EFI_STATUS EFIAPI LoadImageFromFile(const EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                    EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                    EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState);

// The dispatch notification on the security PPI.
EFI_STATUS EFIAPI OnSecurityPpi(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                VOID *Ppi);

// The name the load message prints for a CodeView path: the part after the
// last '\' or '/' up to its first '.', at most 508 characters, and ".efi".
// Name must hold PEI_IMAGE_NAME_SIZE bytes.
#define PEI_IMAGE_NAME_SIZE 513
VOID PeiImageNameOf(const CHAR8 *Path, UINTN PathLength, CHAR8 *Name);
