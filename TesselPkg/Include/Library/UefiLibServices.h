// Services of the UEFI library over the system table: configuration tables,
// variables read into pool, and the choice of a language.
#pragma once

#include <Uefi.h>

// Table = the VendorTable of the first configuration table entry whose
// VendorGuid equals Guid, and EFI_SUCCESS; EFI_NOT_FOUND with Table = NULL
// when there is none.
EFI_STATUS EFIAPI FindConfigurationTable(const EFI_GUID *Guid, VOID **Table);

// Reads the variable Name/Guid into a new pool buffer that the caller frees.
// Value is NULL unless the status is EFI_SUCCESS and the variable holds
// data; Size (may be NULL) receives the data size, 0 when nothing was read
// and the size the second read reported when that read failed. The status
// of the firmware's GetVariable is returned unchanged (EFI_NOT_FOUND for a
// missing variable); EFI_OUT_OF_RESOURCES when the data cannot be held:
// the size comes from whoever wrote the variable, so that is not a fault
// of this image.
EFI_STATUS EFIAPI ReadVariableAlloc(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value,
                                    UINTN *Size);

// The first of the candidate languages (ASCII strings, the list ended by
// NULL) that SupportedLanguages offers, as a new pool string holding the
// whole supported entry; NULL when none matches or out of memory.
// Iso639Language TRUE: SupportedLanguages is a run of three-letter codes and
// candidates are compared on at most three letters. FALSE: both are RFC 4646
// ";"-separated lists (only a candidate's first tag counts), an entry
// matches when it begins with the candidate, and a candidate that finds
// nothing is tried again shortened at its last "-".
// Iso639Language is a BOOLEAN in meaning; it is declared UINTN because the
// last named parameter before "..." must not be one that is promoted.
CHAR8 *EFIAPI PickBestLanguage(const CHAR8 *SupportedLanguages, UINTN Iso639Language, ...);
CHAR8 *PickBestLanguageV(const CHAR8 *SupportedLanguages, BOOLEAN Iso639Language, VA_LIST Candidates);

// An event at NotifyTpl that runs NotifyFunction for every installation of
// ProtocolGuid from now on, signalled once at once so that instances already
// installed are seen too. A failing boot service is the assertion
// "!EFI_ERROR (Status)".
EFI_EVENT WatchProtocolInstall(const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                               VOID *NotifyContext, VOID **Registration);
