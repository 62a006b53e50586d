// Windows only: the exception line of the unhandled-exception filter, once,
// and the process ending with the exception code. (On POSIX hosts the line
// is tested through both programs, with signals sent to them.)
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "temp_dir.h"

namespace {

constexpr std::size_t kAddressDigits = 2 * sizeof(void*);

TEST(FaultReportWindows, OneLineWithCodeAndAddressThenTheExceptionCode) {
  struct Case {
    const char* kind;
    unsigned code;
  };
  for (const Case& c : {Case{"access", 0xC0000005u}, Case{"illegal", 0xC000001Du}, Case{"divide", 0xC0000094u},
                        Case{"stack", 0xC00000FDu}}) {
    testkit::TempDir dir;
    testkit::RunOptions options;
    options.cwd = dir.path();
    const auto result = testkit::run(CRASHER, {c.kind}, options);
    EXPECT_EQ(result.status, static_cast<int>(c.code)) << c.kind;
    char code[16];
    std::snprintf(code, sizeof code, "%08x", c.code);
    // The first line is ours; wine may add a line of its own after it. The
    // address has the width of a pointer: 8 digits on x86, 16 on x64.
    const std::regex line(std::string("^crasher: exception 0x") + code + " at 0x[0-9a-f]{" +
                          std::to_string(kAddressDigits) + "}\r\n");
    EXPECT_TRUE(std::regex_search(result.err, line)) << c.kind << ": " << result.err;
    EXPECT_EQ(result.err.find("crasher:", 1), std::string::npos) << c.kind << ": " << result.err;
  }
  // An access violation names the address it touched.
  testkit::TempDir dir;
  testkit::RunOptions options;
  options.cwd = dir.path();
  EXPECT_EQ(testkit::run(CRASHER, {"access"}, options)
                .err.rfind("crasher: exception 0xc0000005 at 0x" + std::string(kAddressDigits, '0') + "\r\n", 0),
            0u);
}

}  // namespace
