#pragma once

// What a test of the whole program over the day's servers stands on: the
// keyring in the tests' private session, a private X server, a home of its
// own, and the day's mail, web and sending servers.

#include <gtest/gtest.h>

#include "support/day_servers.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

namespace testing_support {

class DayFixture : public ::testing::Test {
 protected:
  void SetUp() override { KeyringSession::get(); }
  VirtualDisplay display;
  TempDir home;
  DayServers servers;
};

}  // namespace testing_support
