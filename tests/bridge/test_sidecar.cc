// A test double for the sidecar, installed beside the bridge tests as
// `kestovar_sidecar`: prints its arguments on one line, then waits to be killed.

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  std::printf("args:");
  for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
  std::printf("\n");
  std::fflush(stdout);
  for (;;) pause();
}
