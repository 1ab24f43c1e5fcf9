// The host platform as fuzz targets of deliverable libraries see it: started
// once for the process, the libraries' globals pointed at it, and its records
// freed before the leak check at exit.
#pragma once

#include <Host/Platform.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdlib>

inline void StartLibraryPlatformOnce() {
  static bool Started = false;
  if (Started) {
    return;
  }
  // A reset first makes every component's lazily built records exist, so
  // they are destroyed only after the reset that exit runs below.
  Host::ResetPlatform();
  Host::StartPlatform();
  gST = Host::SystemTable();
  gBS = Host::BootServices();
  gRT = Host::RuntimeServices();
  std::atexit(Host::ResetPlatform);
  Started = true;
}

// For targets that build, print or walk device paths: the library's protocols
// are looked up once, after the platform that holds them has started.
inline void StartLibraryPlatformWithDevicePathsOnce() {
  StartLibraryPlatformOnce();
  static bool PathsReady = false;
  if (!PathsReady) {
    DevicePathLibConstructor(nullptr, gST);
    PathsReady = true;
  }
}
