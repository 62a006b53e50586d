// The real setup, starting a stand-in command processor in folders of its
// own, on every host: the cases that both hosts share, with their
// differences in setup_kit.h and host_rules.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_rules.h"
#include "setup_kit.h"

namespace {

using testkit::args_of;
using testkit::Kit;
using testkit::kMinusOne;
using testkit::kSeparator;
using testkit::RunResult;

// COMSPEC=value, PATH=value, by the host's spelling.
std::string comspec(const std::string& value) { return std::string(testkit::kComspec) + "=" + value; }
std::string path_of(const std::string& value) { return std::string(testkit::kPath) + "=" + value; }
// A program's file name, by the host's spelling.
std::string program(const std::string& name) { return name + testkit::kProgramSuffix; }

bool under_qemu() { return std::getenv("KIT_QEMU_USER") != nullptr; }

TEST(Comspec, UsedUnchangedAndTheResultCodePassesThrough) {
  for (const int code : {0, 3, 7, 255}) {
    Kit kit;
    const std::string processor = kit.processor(std::string("bin") + kSeparator + program("processor"));
    const RunResult result = kit.run({comspec(processor), "FAKE_EXIT=" + std::to_string(code)}, {"ignored", "/x"});
    EXPECT_EQ(result.status, code);
    EXPECT_EQ(result.out + result.err, "") << code;
    kit.expect_one_start(processor, args_of(processor), std::to_string(code));
  }
}

// setup's environment goes on string for string and in order; only the
// variables that the host adds to every block (wine's) may follow.
TEST(Comspec, EnvironmentArrivesStringForStringInOrder) {
  if (under_qemu())
    GTEST_SKIP() << "qemu-user rebuilds the environment it hands the program: of a name given twice only one string is "
                    "kept, and strings without '=' are dropped";
  Kit kit;
  const std::string processor = kit.processor(program("proc"));
  std::vector<std::string> env = {"ZZZ=last-looking first", "DUP=1", comspec(processor), "DUP=2"};
  for (const std::string& odd : testkit::odd_environment_strings()) env.push_back(odd);
  for (const std::string& more : {std::string("EMPTY="), std::string("comspec=lower"), path_of(kit.path("nowhere"))}) {
    env.push_back(more);
  }
  ASSERT_EQ(kit.run(env).status, 0);
  std::vector<std::string> expected = env;
  expected.insert(expected.begin(), kit.record_entry());
  const auto starts = kit.starts();
  ASSERT_EQ(starts.size(), 1u);
  const std::vector<std::string>& got = starts[0].env;
  ASSERT_GE(got.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(expected.size())), expected);
  const std::vector<std::string>& added = testkit::added_variables();
  for (std::size_t i = expected.size(); i < got.size(); ++i) {
    const std::string name = got[i].substr(0, got[i].find('='));
    EXPECT_NE(std::find(added.begin(), added.end(), name), added.end()) << got[i];
  }
}

// A relative name counts from the current folder and is handed on as it
// stands.
TEST(Comspec, RelativeNameIsHandedOnAsItStands) {
  Kit kit;
  const std::string relative = std::string("sub") + kSeparator + program("proc");
  const std::string processor = kit.processor(relative);
  EXPECT_EQ(kit.run({comspec(relative)}).status, 0);
  kit.expect_one_start(processor, args_of(relative));
}

// An unusable COMSPEC falls back to CMD.EXE along PATH.
TEST(Comspec, UnusableFallsBackToPath) {
  if (under_qemu())
    GTEST_SKIP() << "one row gives COMSPEC twice, and qemu-user rebuilds the environment it hands the program: of a "
                    "name given twice only one string is kept";
  std::vector<testkit::KitCase> cases = {
      {"a folder", [](const Kit&) { return std::vector<std::string>{comspec("bin")}; }},
      {"missing", [](const Kit&) { return std::vector<std::string>{comspec(program("nothing-here"))}; }},
      {"empty", [](const Kit&) { return std::vector<std::string>{comspec("")}; }},
      {"too long",
       [](const Kit&) {
         std::string long_name;  // over 259 characters, yet naming a real file
         while (long_name.size() < 270) long_name += std::string(".") + kSeparator;
         return std::vector<std::string>{comspec(long_name + program("proc"))};
       }},
      {"under a file", [](const Kit&) { return std::vector<std::string>{comspec(program("proc") + kSeparator + "x")}; }},
      {"missing folder",
       [](const Kit&) { return std::vector<std::string>{comspec(std::string("nowhere") + kSeparator + program("proc"))}; }},
      {"first of two missing",
       [](const Kit&) { return std::vector<std::string>{comspec(program("nothing")), comspec(program("proc"))}; }}};
  for (const testkit::KitCase& host_case : testkit::host_unusable_comspecs()) cases.push_back(host_case);
  for (const testkit::KitCase& c : cases) {
    Kit kit;
    kit.processor(program("proc"));
    const std::string found = kit.processor(std::string("bin") + kSeparator + "CMD.EXE");
    std::vector<std::string> env = c.make(kit);
    env.push_back(path_of(kit.path("bin")));
    const RunResult result = kit.run(env);
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_EQ(result.out + result.err, "") << c.what;
    kit.expect_one_start(found, args_of("cmd.exe"), c.what);
  }
}

TEST(Comspec, FirstOfTwoWins) {
  if (under_qemu())
    GTEST_SKIP()
        << "qemu-user rebuilds the environment it hands the program: of a name given twice only one string is kept";
  Kit kit;
  const std::string first = kit.processor(program("first"));
  kit.processor(program("second"));
  ASSERT_EQ(kit.run({comspec(first), comspec(kit.path(program("second")))}).status, 0);
  kit.expect_one_start(first, args_of(first));
}

// A COMSPEC that names a file that cannot be run ends the launch; PATH is
// not tried.
TEST(Comspec, NotRunnableGivesMinusOneWithoutSearching) {
  if (under_qemu())
    GTEST_SKIP() << "qemu-user runs posix_spawn's vfork as a fork, so a start that fails shows as the child's exit "
                    "127, not as an error of the start";
  Kit kit;
  kit.processor(std::string("bin") + kSeparator + "CMD.EXE");
  for (const std::string& name : testkit::not_runnable_programs(kit)) {
    const RunResult result = kit.run({comspec(name), path_of(kit.path("bin"))});
    EXPECT_EQ(result.status, kMinusOne) << name;
    EXPECT_EQ(result.out + result.err, "") << name;
  }
  EXPECT_TRUE(kit.starts().empty());
}

TEST(Path, CurrentFolderComesFirst) {
  Kit kit;
  const std::string here = kit.processor("CMD.EXE");
  kit.processor(std::string("bin") + kSeparator + "CMD.EXE");
  const RunResult result = kit.run({path_of(kit.path("bin"))});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  kit.expect_one_start(here, args_of("cmd.exe"));
}

TEST(Path, NotFoundOrAbsentGivesMinusOneSilently) {
  Kit kit;
  kit.processor(program("proc"));
  for (const auto& env : {std::vector<std::string>{}, std::vector<std::string>{comspec(program("missing"))},
                          std::vector<std::string>{path_of(kit.path("nowhere"))},
                          std::vector<std::string>{comspec(program("missing")), path_of("")}}) {
    const RunResult result = kit.run(env);
    EXPECT_EQ(result.status, kMinusOne);
    EXPECT_EQ(result.out + result.err, "");
  }
  EXPECT_TRUE(kit.starts().empty());
}

// A processor that ends by a signal, a crash or an exception's code ended
// abnormally: 99.
TEST(Outcome, ProcessorThatEndsAbnormallyGives99) {
  for (const std::string& end : testkit::abnormal_ends()) {
    Kit kit;
    const std::string processor = kit.processor(program("proc"));
    const RunResult result = kit.run({comspec(processor), end});
    EXPECT_EQ(result.status, 99) << end;
    EXPECT_EQ(result.signal, 0) << end;
    EXPECT_EQ(kit.starts().size(), 1u) << end;
  }
}

// Puts the processor as CMD.EXE in a folder below the kit's whose full
// name makes the processor's `full` characters long; returns the folder.
std::string folder_for_a_processor_of(const Kit& kit, std::size_t full) {
  const std::size_t folder = full - std::strlen(kSeparator) - std::strlen("CMD.EXE");
  const std::string name(folder - kit.dir().path().size() - std::strlen(kSeparator), 'd');
  kit.processor(name + kSeparator + "CMD.EXE");
  return kit.path(name);
}

// setup, run in `cwd` with a PATH of `path`.
RunResult run_in(const Kit& kit, const std::string& cwd, const std::string& path, testkit::RunOptions options = {}) {
  options.cwd = cwd;
  options.env = {kit.record_entry(), path_of(path)};
  return testkit::run(SETUP_BINARY, {}, options);
}

// A CMD.EXE found in the current folder whose full name does not fit 260
// characters stops with one line; one of 259 is started, there and along
// PATH. (A PATH entry that makes 260 or more: each host's own file.)
TEST(FatalStop, FoundNameOf259IsStartedOf260Stops) {
  struct Case {
    bool along_path;
    std::size_t full;
  };
  for (const Case& c : {Case{false, 259}, Case{false, 260}, Case{true, 259}}) {
    const std::string what = std::string(c.along_path ? "along PATH, " : "in the current folder, ") +
                             std::to_string(c.full) + " characters";
    Kit kit;
    const std::string folder = folder_for_a_processor_of(kit, c.full);
    const RunResult result =
        c.along_path ? run_in(kit, kit.dir().path(), folder) : run_in(kit, folder, kit.path("nowhere"));
    if (c.full == 259) {
      EXPECT_EQ(result.status, 0) << what;
      kit.expect_one_start(folder + kSeparator + "CMD.EXE", args_of("cmd.exe"), what);
      continue;
    }
    EXPECT_EQ(result.status, 99) << what;
    EXPECT_EQ(result.out, "") << what;
    EXPECT_EQ(result.err.rfind("setup: ", 0), 0u) << what << ": " << result.err;
    EXPECT_EQ(result.err.find(testkit::kLineEnd), result.err.size() - std::strlen(testkit::kLineEnd))
        << what << ": " << result.err;
    EXPECT_TRUE(kit.starts().empty()) << what;
  }
}

// The fatal stop's line, refused by a pipe whose reader is gone, changes
// nothing else: 99 (and on POSIX no SIGPIPE).
TEST(FatalStop, LineRefusedStill99) {
  Kit kit;
  const std::string folder = folder_for_a_processor_of(kit, 260);
  testkit::RunOptions options;
  options.stderr_closed_pipe = true;
  const RunResult result = run_in(kit, folder, kit.path("nowhere"), options);
  EXPECT_EQ(result.status, 99);
  EXPECT_EQ(result.signal, 0);
  EXPECT_TRUE(kit.starts().empty());
}

}  // namespace
