// POSIX: a fault that the CPU raises leaves one line with the signal's
// number and the address, then the process ends by that signal. (A fault
// signal that another process sends leaves none: tested through both
// programs, which are sent them while they run.)
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "files.h"
#include "processes.h"

namespace {

TEST(FaultReportPosix, OneLineWithSignalAndAddressThenTheSignal) {
  if (std::getenv("KIT_QEMU_USER"))
    GTEST_SKIP() << "qemu-user writes a line of its own on standard error when the program ends by a signal";
  struct Case {
    const char* kind;
    int signal_number;
  };
  for (const Case& c :
       {Case{"access", SIGSEGV}, Case{"illegal", SIGILL}, Case{"divide", SIGFPE}, Case{"stack", SIGSEGV}}) {
    testkit::TempDir dir;
    testkit::RunOptions options;
    options.cwd = dir.path();
    const auto result = testkit::run(CRASHER, {c.kind}, options);
    EXPECT_EQ(result.signal, c.signal_number) << c.kind;
    // "crasher: exception N at 0x", two hexadecimal digits for each byte of
    // an address (16 on a 64-bit host, 8 on a 32-bit one), a line end.
    const std::string head = "crasher: exception " + std::to_string(c.signal_number) + " at 0x";
    EXPECT_EQ(result.err.rfind(head, 0), 0u) << c.kind << ": " << result.err;
    EXPECT_EQ(result.err.size(), head.size() + 2 * sizeof(void*) + 1) << c.kind << ": " << result.err;
    EXPECT_EQ(result.err.find_first_not_of("0123456789abcdef", head.size()), result.err.size() - 1) << result.err;
    EXPECT_EQ(result.err.back(), '\n') << c.kind;
  }
  // An access names the address it touched.
  testkit::TempDir dir;
  testkit::RunOptions options;
  options.cwd = dir.path();
  EXPECT_EQ(testkit::run(CRASHER, {"access"}, options).err,
            "crasher: exception 11 at 0x" + std::string(2 * sizeof(void*), '0') + "\n");
}

}  // namespace
