// The compiled-in grant against the operations the GTK backend carries out.
// It needs the backend's operation table, so it is built with the backend
// rather than with the grant's own tests, which link no toolkit.

#include <gtest/gtest.h>

#include <algorithm>

#include "framework/bridge.h"
#include "permissions.h"

namespace {

TEST(Grant, EveryGrantedOperationHasAnImplementationOrAnUnsupportedAnswer) {
  const auto known = fw::bridge_operations();
  for (const auto& [name, entry] : plimsar::permission_grant().operations) {
    EXPECT_NE(std::ranges::find(known, name), known.end()) << name;
  }
}

}  // namespace
