// What the files of the core's volume part share: the instance behind a
// volume PPI, the section search over a volume record, record growth, the
// FV info PPIs and their notifications, and the layout checks of a volume
// image before it is copied.
#pragma once

#include "FvImageLayout.h"
#include "PeiCore.h"

#include <Ppi/Decompress.h>
#include <Ppi/GuidedSectionExtraction.h>

#include <Library/PeiServicesLib.h>

// Volume images processed inside the notifications of the volume that holds
// them, one inside the other; the dispatcher meets deeper ones later.
#define PEI_MAX_NESTED_VOLUME_IMAGES 8

// The instance around one of the core's own volume PPIs. Only valid for a
// PPI that PeiIsCoreVolumePpi accepts or that reached one of its members.
const PEI_FV_PPI_INSTANCE *FwVolInstanceOf(const EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi);

// The record behind the services pointer below the IDT, for the members and
// services that get no services argument.
PEI_DISPATCHER_STATE *FwVolCurrentState(VOID);

// Searches a file of a volume record with the record's section cache and the
// extraction PPIs. *SectionSize is the size of the data found; the status is
// what the search gathered, without the volume's own.
EFI_STATUS FwVolSearchFile(PEI_DISPATCHER_STATE *State, const EFI_FIRMWARE_VOLUME_HEADER *FvHeader,
                           BOOLEAN InstanceIsFfs3, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                           EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData, UINTN *SectionSize,
                           UINT32 *AuthenticationStatus);

// Appends a volume record (the array grows by PEI_FV_GROWTH) and prints the
// record line. EFI_OUT_OF_RESOURCES after the assertion when pool runs out.
EFI_STATUS FwVolAppendRecord(PEI_DISPATCHER_STATE *State, EFI_FIRMWARE_VOLUME_HEADER *Header,
                             EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi, EFI_PEI_FV_HANDLE Handle,
                             UINT32 AuthenticationStatus, BOOLEAN PrintRecord);

// The record index of a handle, or FvCount when it is not known.
UINTN FwVolIndexOfHandle(const PEI_DISPATCHER_STATE *State, EFI_PEI_FV_HANDLE Handle);

// Hands every volume-image file of record Index that may run now (no
// dependency section, or a satisfied one) to ProcessFvFile.
VOID FwVolProcessVolumeImages(PEI_DISPATCHER_STATE *State, UINTN Index);

// Which of the two FV info PPIs to install.
enum class FvInfoKind { Info, Info2 };

// Builds an FV info (or FV info 2) PPI in pool and installs it. FvFormat
// NULL means the older file system, which the volume's header must carry.
EFI_STATUS InstallVolumeInfoPpi(PEI_DISPATCHER_STATE *State, FvInfoKind Kind, const EFI_GUID *FvFormat,
                                VOID *FvInfo, UINT32 FvInfoSize, const EFI_GUID *ParentFvName,
                                const EFI_GUID *ParentFileName, UINT32 AuthenticationStatus);

EFI_STATUS EFIAPI OnVolumeInfoInstalled(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                        VOID *Ppi);
EFI_STATUS EFIAPI OnVolumeFormatInstalled(EFI_PEI_SERVICES **PeiServices,
                                          EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

// The first HOB of Type behind After (from the PHIT when After is NULL),
// never beyond the PHIT's end of list.
const EFI_HOB_GENERIC_HEADER *FwVolNextHob(const PEI_DISPATCHER_STATE *State, UINT16 Type,
                                           const EFI_HOB_GENERIC_HEADER *After);
