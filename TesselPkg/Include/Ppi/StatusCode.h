// The status code PPI: every report of the early phase goes through its one
// member.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_STATUS_CODE_PPI_GUID {0x229832D3, 0x7A30, 0x4B36, {0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36}}

typedef struct {
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
} EFI_PEI_PROGRESS_CODE_PPI;
