#pragma once
// The reference service as built beside the tests.

#include <string>

namespace plimsar::test {

inline const std::string kReferenceService = KESTOVAR_SIDECAR_PATH;

}  // namespace plimsar::test
