// A started host platform (with its collation) for the parser's tests,
// and a check that every test gives back the pool it took.
#pragma once

#include <gtest/gtest.h>

#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/UefiBootServicesTableLib.h>

// The sort library finds the collation once; each test has a new platform.
VOID SortLibForgetProtocols(VOID);

class ShellArgsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
    gBS = Host::BootServices();
    SortLibForgetProtocols();
    Outstanding = Host::Memory::Outstanding().size();
  }
  void TearDown() override {
    EXPECT_EQ(Host::Memory::Outstanding().size(), Outstanding) << "pool left allocated";
    SortLibForgetProtocols();
    gBS = nullptr;
    Host::ResetPlatform();
  }
  size_t Outstanding = 0;
};
