// Device paths for the core's tests: vendor-style hardware nodes, each
// carrying one byte, then the end node.
#pragma once

#include <Protocol/DevicePath.h>

#include <vector>

inline std::vector<UINT8> Path(std::vector<UINT8> Ids) {
  std::vector<UINT8> Bytes;
  for (UINT8 Id : Ids) {
    Bytes.insert(Bytes.end(), {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 5, 0, Id});
  }
  Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Bytes;
}
