// The host platform's device-path protocols: utilities, to-text and
// from-text, over one checked walk of the bytes. Host code and tests call the
// functions here; images reach the same code through the protocol tables.
#pragma once

#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>
#include <Uefi.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Host::DevicePath {

// A path handed to a protocol comes with no size. Walks stop here so that a
// corrupt path in memory is refused rather than followed without end.
constexpr size_t kMaxPathBytes = 1u << 20;

// Bytes of the whole path at the front of Bytes, end-of-path node included,
// when every node is at least 4 bytes long and lies inside Bytes; 0 when not.
// Nothing outside Bytes is read.
size_t ValidSize(std::span<const UINT8> Bytes);

// The same test over memory of unknown extent, bounded by kMaxPathBytes; 0
// for NULL or a malformed path.
size_t MeasureInMemory(const EFI_DEVICE_PATH_PROTOCOL *Path);

enum class Display { Full, Short };
enum class Shortcuts { Off, On };

// Text of one node (its bytes, header included) or of a whole path; nullopt
// when the bytes are not a valid node or path.
std::optional<std::u16string> NodeToText(std::span<const UINT8> Node, Display Form,
                                         Shortcuts Allow);
std::optional<std::u16string> PathToText(std::span<const UINT8> Path, Display Form,
                                         Shortcuts Allow);

// Bytes of a text path (end node included) or of one text node (no end
// node); nullopt when the text is not understood.
std::optional<std::vector<UINT8>> PathFromText(std::u16string_view Text);
std::optional<std::vector<UINT8>> NodeFromText(std::u16string_view Text);

extern const EFI_DEVICE_PATH_UTILITIES_PROTOCOL kUtilitiesProtocol;
extern const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL kToTextProtocol;
extern const EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL kFromTextProtocol;

// Installs the three protocols on a handle of their own (once per run) and
// returns it. StartPlatform calls it.
EFI_HANDLE Install();
// Forgets the handle; the protocol database itself is reset by Core.
void Reset();

}  // namespace Host::DevicePath
