// POSIX: a fault that the processor raises leaves one line with the signal's
// number and the address, then the process ends by that signal. (A fault
// signal that another process sends leaves none: tested through both
// programs, which are sent them while they run.)
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>

#include "temp_dir.h"

namespace {

TEST(FaultReportPosix, OneLineWithSignalAndAddressThenTheSignal) {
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
    const std::regex line("crasher: exception " + std::to_string(c.signal_number) + " at 0x[0-9a-f]{16}\n");
    EXPECT_TRUE(std::regex_match(result.err, line)) << c.kind << ": " << result.err;
  }
  // An access names the address it touched.
  testkit::TempDir dir;
  testkit::RunOptions options;
  options.cwd = dir.path();
  EXPECT_EQ(testkit::run(CRASHER, {"access"}, options).err, "crasher: exception 11 at 0x0000000000000000\n");
}

}  // namespace
