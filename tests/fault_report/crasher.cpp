// A program that reports its exceptions through fault_report and then
// raises one:  crasher access|illegal|divide|stack
#include <cstring>

#include "fault_report.h"

namespace {

volatile int g_zero = 0;
volatile int g_one = 1;

// Deep enough to overflow any stack; the volatile array keeps every frame,
// and the volatile bound keeps the compiler from seeing no end.
volatile int g_depth = 1 << 30;

int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == g_depth) return 0;
  return recurse(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  fault_report::install("crasher");
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "access") == 0) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  } else if (std::strcmp(argv[1], "illegal") == 0) {
    __builtin_trap();
  } else if (std::strcmp(argv[1], "divide") == 0) {
    return g_one / g_zero;
  } else if (std::strcmp(argv[1], "stack") == 0) {
    return recurse(0);
  }
  return 0;
}
