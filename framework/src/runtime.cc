#include "framework/runtime.h"

namespace fw {

Runtime::Runtime(std::size_t threads) : pool_(threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  pool_.stop();
  pool_.join();
}

}  // namespace fw
