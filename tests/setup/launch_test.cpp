// setup's whole run in this process, on a scripted program-start layer: what
// each answer of the layer leads to, and what the layer is handed. The same
// on every host; what only a real process shows is in the binary tests.
#include "launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_host.h"

namespace {

namespace dos = setup::dos;
using testkit::DosScript;
using testkit::ScriptedDos;

int run(const std::vector<std::string>& env) {
  std::vector<const char*> vector;
  for (const std::string& entry : env) vector.push_back(entry.c_str());
  vector.push_back(nullptr);
  return setup::main_routine(vector.data());
}

const std::string kComspec = "C:\\KIT\\PROC.EXE";
const std::string kPath = "C:\\ONE;C:\\TWO";

// One start of the processor: by this name, with the program-name string,
// "/c install" and the caller's own environment, whole.
void expect_started(const ScriptedDos& dos, const std::string& program, const std::string& name,
                    const std::string& what) {
  ASSERT_EQ(dos.record().execs.size(), 1u) << what;
  const testkit::DosExec& exec = dos.record().execs[0];
  EXPECT_EQ(exec.flags, dos::EXEC_SYNC) << what;
  EXPECT_EQ(exec.program, program) << what;
  EXPECT_EQ(exec.arguments, (std::vector<std::string>{name, "/c install"})) << what;
  EXPECT_TRUE(exec.own_environment) << what;
}

void expect_fatal_stop(const ScriptedDos& dos, int status, const std::string& line, const std::string& what) {
  EXPECT_EQ(status, 99) << what;
  EXPECT_EQ(dos.record().written, line) << what;
  EXPECT_EQ(dos.record().exits, (std::vector<std::pair<dos::ULONG, dos::ULONG>>{{dos::EXIT_PROCESS, 99}})) << what;
  EXPECT_TRUE(dos.record().execs.empty()) << what;
}

TEST(LaunchComspec, EachAnswerOfTheQuery) {
  struct Row {
    dos::APIRET code;
    bool directory;
    enum { used, searched, fatal } leads_to;
  };
  for (const Row& row :
       {Row{dos::NO_ERROR, false, Row::used}, Row{dos::NO_ERROR, true, Row::searched},
        Row{dos::ERROR_FILE_NOT_FOUND, false, Row::searched}, Row{dos::ERROR_PATH_NOT_FOUND, false, Row::searched},
        Row{dos::ERROR_INVALID_NAME, false, Row::searched}, Row{dos::ERROR_FILENAME_EXCED_RANGE, false, Row::searched},
        Row{dos::ERROR_INVALID_PATH, false, Row::searched}, Row{dos::ERROR_ACCESS_DENIED, false, Row::fatal},
        Row{dos::ERROR_NOT_ENOUGH_MEMORY, false, Row::fatal}, Row{dos::ERROR_GEN_FAILURE, false, Row::fatal},
        Row{dos::ERROR_BUFFER_OVERFLOW, false, Row::fatal}, Row{32, false, Row::fatal}}) {
    const std::string what = "code " + std::to_string(row.code) + (row.directory ? ", a folder" : "");
    DosScript script;
    script.query_code = row.code;
    script.query_directory = row.directory;
    script.ended = {dos::TC_EXIT, 5};
    ScriptedDos dos(script);
    const int status = run({"COMSPEC=" + kComspec, "PATH=" + kPath});
    EXPECT_EQ(dos.record().queries, std::vector<std::string>{kComspec}) << what;
    switch (row.leads_to) {
      case Row::used:
        EXPECT_EQ(status, 5) << what;
        EXPECT_TRUE(dos.record().searches.empty()) << what;
        expect_started(dos, kComspec, kComspec, what);
        break;
      case Row::searched:
        EXPECT_EQ(status, 5) << what;
        EXPECT_EQ(dos.record().searches.size(), 1u) << what;
        expect_started(dos, script.search_result, "cmd.exe", what);
        break;
      case Row::fatal:
        EXPECT_TRUE(dos.record().searches.empty()) << what;
        expect_fatal_stop(
            dos, status,
            "setup: cannot look up the command processor named by COMSPEC (error " + std::to_string(row.code) + ")\n",
            what);
        break;
    }
    if (row.leads_to != Row::fatal) {
      EXPECT_EQ(dos.record().written, "") << what;
      EXPECT_TRUE(dos.record().exits.empty()) << what;
    }
  }
}

TEST(LaunchPath, EachAnswerOfTheSearch) {
  struct Row {
    dos::APIRET code;
    enum { started, not_found, fatal } leads_to;
  };
  for (const Row& row : {Row{dos::NO_ERROR, Row::started}, Row{dos::ERROR_FILE_NOT_FOUND, Row::not_found},
                         Row{dos::ERROR_PATH_NOT_FOUND, Row::fatal}, Row{dos::ERROR_ACCESS_DENIED, Row::fatal},
                         Row{dos::ERROR_GEN_FAILURE, Row::fatal}, Row{dos::ERROR_BUFFER_OVERFLOW, Row::fatal}}) {
    const std::string what = "code " + std::to_string(row.code);
    DosScript script;
    script.search_code = row.code;
    script.ended = {dos::TC_EXIT, 0};
    ScriptedDos dos(script);
    const int status = run({"OTHER=1", "PATH=" + kPath});
    EXPECT_TRUE(dos.record().queries.empty()) << what;
    ASSERT_EQ(dos.record().searches.size(), 1u) << what;
    const testkit::DosSearch& search = dos.record().searches[0];
    EXPECT_EQ(search.control, dos::SEARCH_CUR_DIRECTORY) << what;
    EXPECT_EQ(search.path_list, kPath) << what;
    EXPECT_EQ(search.file_name, "CMD.EXE") << what;
    EXPECT_EQ(search.result_size, dos::CCHMAXPATH) << what;
    switch (row.leads_to) {
      case Row::started:
        EXPECT_EQ(status, 0) << what;
        expect_started(dos, script.search_result, "cmd.exe", what);
        break;
      case Row::not_found:
        EXPECT_EQ(status, -1) << what;
        EXPECT_TRUE(dos.record().execs.empty()) << what;
        EXPECT_EQ(dos.record().written, "") << what;
        EXPECT_TRUE(dos.record().exits.empty()) << what;
        break;
      case Row::fatal:
        expect_fatal_stop(
            dos, status,
            "setup: cannot search PATH for the command processor (error " + std::to_string(row.code) + ")\n", what);
        break;
    }
  }
}

// Without a PATH there is nothing to search: -1, and nothing asked.
TEST(LaunchPath, NoPathNoSearch) {
  for (const std::vector<std::string>& env : {std::vector<std::string>{}, std::vector<std::string>{"PATHX=C:\\"}}) {
    ScriptedDos dos(DosScript{});
    EXPECT_EQ(run(env), -1);
    EXPECT_TRUE(dos.record().searches.empty());
    EXPECT_TRUE(dos.record().execs.empty());
    EXPECT_EQ(dos.record().written, "");
  }
}

// How the processor ended, or that it never started.
TEST(LaunchOutcome, EachEndOfTheProcessor) {
  struct Row {
    dos::APIRET exec_code;
    dos::RESULTCODES ended;
    int status;
  };
  for (const Row& row :
       {Row{dos::NO_ERROR, {dos::TC_EXIT, 0}, 0}, Row{dos::NO_ERROR, {dos::TC_EXIT, 3}, 3},
        Row{dos::NO_ERROR, {dos::TC_EXIT, 255}, 255}, Row{dos::NO_ERROR, {dos::TC_EXIT, 300}, 300},
        Row{dos::NO_ERROR, {dos::TC_EXIT, 0xFFFFFFFFul}, -1}, Row{dos::NO_ERROR, {dos::TC_TRAP, 11}, 99},
        Row{dos::NO_ERROR, {dos::TC_KILLPROCESS, 9}, 99}, Row{dos::NO_ERROR, {1, 0}, 99},
        Row{dos::ERROR_FILE_NOT_FOUND, {dos::TC_EXIT, 0}, -1}, Row{dos::ERROR_ACCESS_DENIED, {dos::TC_EXIT, 0}, -1},
        Row{dos::ERROR_BAD_EXE_FORMAT, {dos::TC_EXIT, 0}, -1},
        Row{dos::ERROR_NOT_ENOUGH_MEMORY, {dos::TC_EXIT, 0}, -1}}) {
    const std::string what = "exec " + std::to_string(row.exec_code) + ", ended " +
                             std::to_string(row.ended.codeTerminate) + "/" + std::to_string(row.ended.codeResult);
    DosScript script;
    script.exec_code = row.exec_code;
    script.ended = row.ended;
    ScriptedDos dos(script);
    EXPECT_EQ(run({"COMSPEC=" + kComspec}), row.status) << what;
    EXPECT_EQ(dos.record().execs.size(), 1u) << what;
    EXPECT_EQ(dos.record().written, "") << what;
    EXPECT_TRUE(dos.record().exits.empty()) << what;
  }
}

// The program-name string is COMSPEC as written, blanks and all; the
// environment goes on as the caller's own, not as the strings setup read.
TEST(LaunchArguments, ProgramNameStringAsWrittenAndTheOwnEnvironment) {
  for (const std::string& comspec : {std::string("proc"), std::string("C:\\Program Files\\Kit\\proc.exe"),
                                     std::string("rel\\a b\\p.exe"), std::string(259, 'p')}) {
    ScriptedDos dos(DosScript{});
    EXPECT_EQ(run({"A=1", "COMSPEC=" + comspec, "B=2"}), 0) << comspec;
    expect_started(dos, comspec, comspec, comspec);
    EXPECT_TRUE(dos.record().execs[0].environment.empty());
  }
}

// A program name that the argument area cannot hold is never started: -1.
TEST(LaunchArguments, NameTooLongForTheArgumentsNeverStarts) {
  ScriptedDos dos(DosScript{});
  EXPECT_EQ(run({"COMSPEC=" + std::string(300, 'p')}), -1);
  EXPECT_TRUE(dos.record().execs.empty());
  EXPECT_EQ(dos.record().written, "");
}

}  // namespace
