// The line ResetSystem prints on the runner's standard error.
#include <Host/Runtime.h>

#include <cstdio>
#include <string>

namespace Host::Runtime {
namespace {

// Turns the arguments of a reset into one line, such as "Reset: warm (EFI_SUCCESS)", followed by a
// colon and the reason if the reset data begins with one. DescribeReset joins the three parts; its
// helpers signal an unknown type or status with null and a missing reason with an empty string,
// and it then falls back to the number or drops the part. Nothing is kept between calls.
const char *ResetTypeName(UINT32 ResetType) {
  switch (ResetType) {
    case EfiResetCold:
      return "cold";
    case EfiResetWarm:
      return "warm";
    case EfiResetShutdown:
      return "shutdown";
    case EfiResetPlatformSpecific:
      return "platform-specific";
  }
  return nullptr;
}

// The top bit selects the table and the remaining bits are the index, so the order of the entries
// is what gives them meaning.
const char *StatusName(EFI_STATUS Status) {
  // The null entries hold the places of codes without a name here: 0, 29 and 30. Removing one
  // would shift every later name.
  static constexpr const char *kErrors[] = {
      nullptr,                    "EFI_LOAD_ERROR",         "EFI_INVALID_PARAMETER",
      "EFI_UNSUPPORTED",          "EFI_BAD_BUFFER_SIZE",    "EFI_BUFFER_TOO_SMALL",
      "EFI_NOT_READY",            "EFI_DEVICE_ERROR",       "EFI_WRITE_PROTECTED",
      "EFI_OUT_OF_RESOURCES",     "EFI_VOLUME_CORRUPTED",   "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",             "EFI_MEDIA_CHANGED",      "EFI_NOT_FOUND",
      "EFI_ACCESS_DENIED",        "EFI_NO_RESPONSE",        "EFI_NO_MAPPING",
      "EFI_TIMEOUT",              "EFI_NOT_STARTED",        "EFI_ALREADY_STARTED",
      "EFI_ABORTED",              "EFI_ICMP_ERROR",         "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",       "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION",
      "EFI_CRC_ERROR",            "EFI_END_OF_MEDIA",       nullptr,
      nullptr,                    "EFI_END_OF_FILE",        "EFI_INVALID_LANGUAGE",
      "EFI_COMPROMISED_DATA",     "EFI_IP_ADDRESS_CONFLICT", "EFI_HTTP_ERROR",
  };
  static constexpr const char *kWarnings[] = {
      "EFI_SUCCESS",          "EFI_WARN_UNKNOWN_GLYPH",    "EFI_WARN_DELETE_FAILURE",
      "EFI_WARN_WRITE_FAILURE", "EFI_WARN_BUFFER_TOO_SMALL", "EFI_WARN_STALE_DATA",
      "EFI_WARN_FILE_SYSTEM", "EFI_WARN_RESET_REQUIRED",
  };
  if (EFI_ERROR(Status)) {
    // On a 64-bit build 0x800000000000000E becomes 14, which is EFI_NOT_FOUND.
    EFI_STATUS Code = Status & ~MAX_BIT;
    return Code < sizeof(kErrors) / sizeof(kErrors[0]) ? kErrors[Code] : nullptr;
  }
  return Status < sizeof(kWarnings) / sizeof(kWarnings[0]) ? kWarnings[Status] : nullptr;
}

// The string at the start of the reset data, read no further than DataSize;
// characters that are not printable ASCII become '?'.
std::string ResetReason(UINTN DataSize, const VOID *ResetData) {
  std::string Reason;
  if (ResetData == nullptr) {
    return Reason;
  }
  const UINT8 *Bytes = (const UINT8 *)ResetData;
  // Writing I + 1 on the left avoids a subtraction that would wrap for a size of 0. An odd last
  // byte is ignored: size 5 reads two characters.
  for (UINTN I = 0; I + 1 < DataSize; I += 2) {
    // Joining two bytes works at any alignment of the data.
    CHAR16 C = (CHAR16)(Bytes[I] | Bytes[I + 1] << 8);
    if (C == 0) {
      break;
    }
    Reason.push_back(C >= 0x20 && C < 0x7F ? (char)C : '?');
  }
  return Reason;
}

}  // namespace

std::string DescribeReset(UINT32 ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                          const VOID *ResetData) {
  char Buffer[64];
  const char *Type = ResetTypeName(ResetType);
  std::string Text = "Reset: ";
  if (Type != nullptr) {
    Text += Type;
  } else {
    // The word "cold" matches ResetSystem, which exits with the cold code for such a type. The
    // longest number gives 36 characters, well within Buffer.
    std::snprintf(Buffer, sizeof(Buffer), "cold (unknown reset type %u)", ResetType);
    Text += Buffer;
  }
  const char *Status = StatusName(ResetStatus);
  if (Status == nullptr) {
    std::snprintf(Buffer, sizeof(Buffer), "0x%llx", (unsigned long long)ResetStatus);
    // Buffer can be reused because Text already holds its own copy of the earlier contents; Status
    // must be consumed before Buffer is written again.
    Status = Buffer;
  }
  Text += std::string(" (") + Status + ")";
  std::string Reason = ResetReason(DataSize, ResetData);
  if (!Reason.empty()) {
    Text += ": " + Reason;
  }
  return Text;
}

}  // namespace Host::Runtime

