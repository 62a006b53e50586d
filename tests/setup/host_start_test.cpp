// The host's own start, on every host: the program-name string and each
// argument reach the program as they were handed over, one for one, where
// the host must join them into one command line too.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "host/host.h"
#include "own_variable.h"

namespace {

namespace host = setup::host;

// The arguments the stand-in processor wrote down, the program-name string
// first.
std::vector<std::string> arguments_recorded(const std::string& record) {
  std::vector<std::string> found;
  if (!testkit::exists(record)) return found;
  std::istringstream lines(testkit::read_file(record));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("arg ", 0) == 0) found.push_back(line.substr(4));
  }
  return found;
}

TEST(HostStart, ArgumentsArriveOneForOne) {
  const std::vector<std::vector<std::string>> cases = {
      {"cmd.exe", "/c", "install"},
      {"C:\\Program Files\\Kit\\proc.exe", "/c", "install"},
      {"proc", "two words", "", "tab\there", "quote\"in", "\"", "back\\slash", "trail\\", "blank and trail\\"},
      {"proc", "\\\"", "\\\\\"", "a\\\\b c", "\\\\", "\"quoted\"", " "},
  };
  for (const std::vector<std::string>& arguments : cases) {
    const std::string what = arguments[0] + " .. " + arguments.back();
    testkit::TempDir dir;
    const std::string record = dir / "record";
    std::vector<const char*> list;
    for (const std::string& argument : arguments) list.push_back(argument.c_str());
    list.push_back(nullptr);
    testkit::set_own_variable("FAKE_RECORD", record.c_str());
    const host::Ended ended = host::native_calls().start(FAKE_PROCESSOR, list.data());
    testkit::set_own_variable("FAKE_RECORD", nullptr);
    EXPECT_EQ(ended.how, host::Ended::How::exited) << what;
    EXPECT_EQ(ended.code, 0u) << what;
    EXPECT_EQ(arguments_recorded(record), arguments) << what;
  }
}

}  // namespace
