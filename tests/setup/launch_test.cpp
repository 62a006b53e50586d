// setup's whole run in this process, on a scripted host seam: what each
// answer of the seam leads to, and what the seam is handed. The same on
// every host; what only a real process shows is in the binary tests.
#include "launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_host.h"

namespace {

namespace host = setup::host;
namespace code = setup::host::code;
using host::Ended;
using host::Found;
using testkit::HostScript;
using testkit::ScriptedHost;

// The block holds pointers into the strings of env, so env has to outlive the call, and the
// closing nullptr marks its end; an empty env gives a block of that nullptr alone. The scripted
// host is not passed in, so each test builds its ScriptedHost before calling this.
int run(const std::vector<std::string>& env) {
  std::vector<const char*> vector;
  for (const std::string& entry : env) vector.push_back(entry.c_str());
  vector.push_back(nullptr);
  return setup::main_routine(vector.data());
}

const std::string kComspec = "C:\\KIT\\PROC.EXE";
// Two folders, so that a list cut at the semicolon would show: the search has to be handed the
// value whole.
const std::string kPath = "C:\\ONE;C:\\TWO";

// One start of the processor: by this name, with the program-name string,
// "/c" and "install". (The environment it gets is the process's own, whole:
// the start takes none to hand on.)
void expect_started(const ScriptedHost& os, const std::string& program, const std::string& name,
                    const std::string& what) {
  // Guards the index below. In a helper, ASSERT leaves only the helper, so the calling test goes
  // on to its next check or row.
  ASSERT_EQ(os.record().starts.size(), 1u) << what;
  const testkit::HostStart& start = os.record().starts[0];
  EXPECT_EQ(start.program, program) << what;
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(start.arguments, (std::vector<std::string>{name, "/c", "install"})) << what;
}

// A fatal stop shows twice: as the single exit code recorded by the seam, and as the status that
// run still returns, because the scripted exit does not end the test process. The exact line is
// compared, with its newline.
void expect_fatal_stop(const ScriptedHost& os, int status, const std::string& line, const std::string& what) {
  EXPECT_EQ(status, 99) << what;
  EXPECT_EQ(os.record().written, line) << what;
  EXPECT_EQ(os.record().exits, std::vector<int>{99}) << what;
  EXPECT_TRUE(os.record().starts.empty()) << what;
}

// PATH is set in every row, so a search is always possible and an empty list of searches means
// that the routine chose not to make one.
TEST(LaunchComspec, EachAnswerOfTheQuery) {
  struct Row {
    host::Lookup answer;
    // Goes into the failure text only. The seam reports a folder as not_there with code 0, and
    // that answer is all the routine gets to see.
    bool directory;
    enum { used, searched, fatal } leads_to;
  };
  for (const Row& row :
       {Row{{Found::usable, 0}, false, Row::used}, Row{{Found::not_there, 0}, true, Row::searched},
        Row{{Found::not_there, code::file_not_found}, false, Row::searched},
        Row{{Found::not_there, code::path_not_found}, false, Row::searched},
        Row{{Found::not_there, code::invalid_name}, false, Row::searched},
        Row{{Found::not_there, code::name_too_long}, false, Row::searched},
        Row{{Found::not_there, code::invalid_path}, false, Row::searched},
        Row{{Found::fatal, code::access_denied}, false, Row::fatal},
        Row{{Found::fatal, code::not_enough_memory}, false, Row::fatal},
        Row{{Found::fatal, code::general_failure}, false, Row::fatal},
        Row{{Found::fatal, code::buffer_overflow}, false, Row::fatal}, Row{{Found::fatal, 32}, false, Row::fatal}}) {
    const std::string what = "code " + std::to_string(row.answer.code) + (row.directory ? ", a folder" : "");
    HostScript script;
    script.look_up = row.answer;
    // 5 differs from 0, -1 and 99, so a status of 5 can only be the processor's own exit code
    // handed back.
    script.ended = {Ended::How::exited, 5};
    ScriptedHost os(script);
    const int status = run({"COMSPEC=" + kComspec, "PATH=" + kPath});
    // Holds for all three outcomes: COMSPEC is asked about exactly once, even where PATH is
    // searched afterwards.
    EXPECT_EQ(os.record().look_ups, std::vector<std::string>{kComspec}) << what;
    switch (row.leads_to) {
      case Row::used:
        EXPECT_EQ(status, 5) << what;
        EXPECT_TRUE(os.record().searches.empty()) << what;
        expect_started(os, kComspec, kComspec, what);
        break;
      case Row::searched:
        EXPECT_EQ(status, 5) << what;
        EXPECT_EQ(os.record().searches.size(), 1u) << what;
        // After a search the program is the full name that was found, but the program-name string
        // is plain "cmd.exe"; with a usable COMSPEC both are its value.
        expect_started(os, script.search_result, "cmd.exe", what);
        break;
      case Row::fatal:
        EXPECT_TRUE(os.record().searches.empty()) << what;
        // The code is printed in decimal as the seam gave it: the last row has to write "(error
        // 32)".
        expect_fatal_stop(os, status,
                          "setup: cannot look up the command processor named by COMSPEC (error " +
                              std::to_string(row.answer.code) + ")\n",
                          what);
        break;
    }
    if (row.leads_to != Row::fatal) {
      EXPECT_EQ(os.record().written, "") << what;
      EXPECT_TRUE(os.record().exits.empty()) << what;
    }
  }
}

// A COMSPEC of 260 characters or more names no usable processor, whatever
// the host would say of it: it is not asked about, and PATH is searched
// (without a PATH: -1, nothing started, nothing written).
TEST(LaunchComspec, NameOf260OrMoreIsUnusableUnasked) {
  // 260 is the first length refused; ProgramNameStringAsWritten below shows 259 still accepted.
  for (const std::size_t length : {260u, 300u}) {
    for (const bool with_path : {true, false}) {
      const std::string what = std::to_string(length) + (with_path ? " with PATH" : " without PATH");
      // The default script would call the name usable, so the empty look_ups comes from the length
      // check and not from the seam's answer.
      ScriptedHost os(HostScript{});
      std::vector<std::string> env = {"COMSPEC=" + std::string(length, 'p')};
      if (with_path) env.push_back("PATH=" + kPath);
      const int status = run(env);
      EXPECT_TRUE(os.record().look_ups.empty()) << what;
      if (with_path) {
        EXPECT_EQ(status, 0) << what;
        expect_started(os, HostScript{}.search_result, "cmd.exe", what);
      } else {
        EXPECT_EQ(status, -1) << what;
        EXPECT_TRUE(os.record().starts.empty()) << what;
      }
      EXPECT_EQ(os.record().written, "") << what;
    }
  }
}

// With no COMSPEC in the block the routine goes straight to the search. Found decides the outcome,
// not the code: path_not_found is fatal here, while the COMSPEC rows pair it with not_there and
// carry on.
TEST(LaunchPath, EachAnswerOfTheSearch) {
  struct Row {
    host::Lookup answer;
    enum { started, not_found, fatal } leads_to;
  };
  for (const Row& row :
       {Row{{Found::usable, 0}, Row::started}, Row{{Found::not_there, code::file_not_found}, Row::not_found},
        Row{{Found::fatal, code::path_not_found}, Row::fatal}, Row{{Found::fatal, code::access_denied}, Row::fatal},
        Row{{Found::fatal, code::general_failure}, Row::fatal},
        Row{{Found::fatal, code::buffer_overflow}, Row::fatal}}) {
    const std::string what = "code " + std::to_string(row.answer.code);
    HostScript script;
    script.search = row.answer;
    script.ended = {Ended::How::exited, 0};
    ScriptedHost os(script);
    const int status = run({"OTHER=1", "PATH=" + kPath});
    EXPECT_TRUE(os.record().look_ups.empty()) << what;
    // Guards searches[0]; in the test body itself a failure ends the whole test, later rows
    // included.
    ASSERT_EQ(os.record().searches.size(), 1u) << what;
    const testkit::HostSearch& search = os.record().searches[0];
    EXPECT_EQ(search.from, host::SearchFrom::current_folder_first) << what;
    EXPECT_EQ(search.folder_list, kPath) << what;
    // The search asks for upper-case "CMD.EXE", though the program-name string given at the start
    // is lower-case "cmd.exe".
    EXPECT_EQ(search.file_name, "CMD.EXE") << what;
    EXPECT_EQ(search.result_size, 260u) << what;  // a full name of 259 characters and its NUL
    switch (row.leads_to) {
      case Row::started:
        EXPECT_EQ(status, 0) << what;
        expect_started(os, script.search_result, "cmd.exe", what);
        break;
      case Row::not_found:
        // Finding nothing is a quiet -1, unlike a failed search, which writes a line and exits
        // with 99.
        EXPECT_EQ(status, -1) << what;
        EXPECT_TRUE(os.record().starts.empty()) << what;
        EXPECT_EQ(os.record().written, "") << what;
        EXPECT_TRUE(os.record().exits.empty()) << what;
        break;
      case Row::fatal:
        expect_fatal_stop(
            os, status,
            "setup: cannot search PATH for the command processor (error " + std::to_string(row.answer.code) + ")\n",
            what);
        break;
    }
  }
}

// Without a PATH there is nothing to search: -1, and nothing asked.
TEST(LaunchPath, NoPathNoSearch) {
  // An empty block, then a longer name that merely begins with PATH and must not be taken for it.
  for (const std::vector<std::string>& env : {std::vector<std::string>{}, std::vector<std::string>{"PATHX=C:\\"}}) {
    ScriptedHost os(HostScript{});
    EXPECT_EQ(run(env), -1);
    EXPECT_TRUE(os.record().searches.empty());
    EXPECT_TRUE(os.record().starts.empty());
    EXPECT_EQ(os.record().written, "");
  }
}

// How the processor ended, or that it never started.
TEST(LaunchOutcome, EachEndOfTheProcessor) {
  using How = Ended::How;
  struct Row {
    Ended ended;
    int status;
  };
  // Exit codes come back whole: 300 stays 300 and is not cut to its low byte, 44, and 0xFFFFFFFF
  // turns into -1 as an int. An abnormal end gives 99 whatever its code, and a start that failed
  // gives -1 whatever the reason.
  for (const Row& row :
       {Row{{How::exited, 0}, 0}, Row{{How::exited, 3}, 3}, Row{{How::exited, 255}, 255}, Row{{How::exited, 300}, 300},
        Row{{How::exited, 0xFFFFFFFFul}, -1}, Row{{How::abnormally, 11}, 99}, Row{{How::abnormally, 9}, 99},
        Row{{How::abnormally, 0}, 99}, Row{{How::never_started, code::file_not_found}, -1},
        Row{{How::never_started, code::access_denied}, -1}, Row{{How::never_started, code::bad_program_format}, -1},
        Row{{How::never_started, code::not_enough_memory}, -1}}) {
    const std::string what =
        "ended " + std::to_string(static_cast<int>(row.ended.how)) + "/" + std::to_string(row.ended.code);
    HostScript script;
    script.ended = row.ended;
    ScriptedHost os(script);
    EXPECT_EQ(run({"COMSPEC=" + kComspec}), row.status) << what;
    // A start that fails is recorded too, so one entry also means that it was not tried again.
    EXPECT_EQ(os.record().starts.size(), 1u) << what;
    EXPECT_EQ(os.record().written, "") << what;
    // The 99 for an abnormal end is only returned; no message or exit call goes with it, unlike in
    // expect_fatal_stop.
    EXPECT_TRUE(os.record().exits.empty()) << what;
  }
}

// The program-name string is COMSPEC as written, blanks and all, up to 259
// characters.
TEST(LaunchArguments, ProgramNameStringAsWritten) {
  // 259 characters is the longest name taken. The relative name has to stay relative, and the
  // blanks must not bring in quotes.
  for (const std::string& comspec : {std::string("proc"), std::string("C:\\Program Files\\Kit\\proc.exe"),
                                     std::string("rel\\a b\\p.exe"), std::string(259, 'p')}) {
    ScriptedHost os(HostScript{});
    // COMSPEC sits between two other entries, so it has to be found by name and not by its place
    // in the block.
    EXPECT_EQ(run({"A=1", "COMSPEC=" + comspec, "B=2"}), 0) << comspec;
    expect_started(os, comspec, comspec, comspec);
  }
}

}  // namespace
