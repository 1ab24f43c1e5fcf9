// A fresh host platform for every test of a deliverable library: the
// library globals pointed at its tables, assertions recorded and returned
// from as a debugger would, and a check that the test gave back every pool
// block it took.
#pragma once

#include <gtest/gtest.h>

#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/UefiBootServicesTableLib.h>

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    gST = Host::SystemTable();
    gBS = gST->BootServices;
    gRT = gST->RuntimeServices;
    Baseline = Host::Memory::Outstanding().size();
  }
  void TearDown() override {
    EXPECT_EQ(Host::Memory::Outstanding().size(), Baseline) << "pool leaked";
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    Host::ResetPlatform();
  }

  size_t Baseline = 0;
};
