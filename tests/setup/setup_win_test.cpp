// The real setup.exe, starting a Windows stand-in command processor, or
// wine's own cmd.exe, in folders of its own; the whole 32-bit exit code is
// read back: what only Windows has (names in any case, quoting, the wide
// environment block, exit codes past 255, the error mode). The cases both
// hosts share: setup_binary_test.cpp.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "host/host.h"
#include "processes.h"
#include "setup_kit.h"

namespace {

using testkit::args_of;
using testkit::Kit;
using testkit::RunResult;
using testkit::TempDir;

const std::string kSetup = SETUP_BINARY;

// Path in any spelling; empty, missing and quoted entries, a folder that is
// named cmd.exe, and folders with blanks.
TEST(WinPath, AnyCaseOfNamesAndOddEntries) {
  enum Quotes { none, whole, last_part };
  struct Case {
    const char* what;
    const char* variable;
    const char* folder;
    Quotes quotes;
  };
  for (const Case& c :
       {Case{"Path", "Path", "bin2", none}, Case{"PATH", "PATH", "bin2", none}, Case{"path", "path", "bin2", none},
        Case{"blanks", "Path", "with blanks", none}, Case{"quoted blanks", "Path", "with blanks", whole},
        Case{"quoted ;", "Path", "a;b", whole}, Case{"quoted ; and blanks", "Path", "a; b;", whole},
        Case{"a quoted part with ;", "Path", "a;b", last_part}}) {
    Kit kit;
    kit.mkdir("bin1\\cmd.exe");
    kit.mkdir("a");  // where a ';' read as a separator would lead
    kit.processor("b\\CMD.EXE");
    const std::string found = kit.processor(std::string(c.folder) + "\\Cmd.Exe");
    const std::string folder = c.quotes == whole       ? "\"" + kit.path(c.folder) + "\""
                               : c.quotes == last_part ? kit.path("") + "\"" + c.folder + "\""
                                                       : kit.path(c.folder);
    const std::string value =
        ";" + kit.path("missing") + ";" + kit.path("bin1") + ";;" + std::string(300, 'p') + ";" + folder + ";";
    const RunResult result = kit.run({std::string(c.variable) + "=" + value});
    EXPECT_EQ(result.status, 0) << c.what;
    kit.expect_one_start(found, args_of("cmd.exe"), c.what);
  }
}

// A Path entry whose CMD.EXE would have a full name of 260 characters is
// too long to ask about and does not count: the search goes on to the next
// entry, and with none it finds nothing (-1, not the fatal stop).
TEST(WinPath, EntryTooLongToAskAboutDoesNotCount) {
  for (const bool later_entry : {false, true}) {
    Kit kit;
    const std::string deep = kit.path(std::string(260 - std::strlen("\\CMD.EXE") - kit.path("").size(), 'd'));
    ASSERT_EQ(deep.size() + std::strlen("\\CMD.EXE"), 260u);
    kit.processor(deep.substr(kit.path("").size()) + "\\CMD.EXE");
    const std::string found = kit.processor("bin\\CMD.EXE");
    const RunResult result = kit.run({"Path=" + deep + (later_entry ? ";" + kit.path("bin") : "")});
    if (later_entry) {
      EXPECT_EQ(result.status, 0);
      kit.expect_one_start(found, args_of("cmd.exe"), "a later entry");
    } else {
      EXPECT_EQ(result.status, -1);
      EXPECT_EQ(result.out + result.err, "");
      EXPECT_TRUE(kit.starts().empty());
    }
  }
}

// Windows matches environment names in any case; the first match wins. A
// name with blanks is quoted on the command line and arrives whole.
TEST(WinComspec, AnyCaseFirstMatchWinsQuotedWhereItHoldsBlanks) {
  struct Case {
    const char* what;
    std::vector<std::string> names;  // variables, in order, each naming the next processor
  };
  for (const Case& c : {Case{"ComSpec", {"ComSpec"}}, Case{"COMSPEC", {"COMSPEC"}}, Case{"comspec", {"comspec"}},
                        Case{"first of two", {"ComSpec", "COMSPEC"}}, Case{"first of two", {"COMSPEC", "ComSpec"}}}) {
    Kit kit;
    std::vector<std::string> env;
    std::vector<std::string> processors;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      processors.push_back(kit.processor("with blanks " + std::to_string(i) + "\\proc.exe"));
      env.push_back(c.names[i] + "=" + processors.back());
    }
    env.push_back("Path=" + kit.mkdir("bin"));
    kit.processor("bin\\CMD.EXE");
    const RunResult result = kit.run(env);
    EXPECT_EQ(result.status, 0) << c.what;
    // Quoted on the command line, where the name holds blanks.
    kit.expect_one_start(processors[0], args_of(processors[0]), c.what);
  }
}

std::wstring wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string utf8(const std::wstring& text) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Starts setup.exe in `folder` as a Windows program that keeps its
// environment in UTF-16 would: CreateProcessW with this block, whole.
// Returns the whole exit code.
DWORD run_with_wide_block(const std::string& folder, const std::vector<std::wstring>& strings) {
  std::wstring block;
  for (const std::wstring& entry : strings) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  const std::wstring program = wide(kSetup);
  std::wstring line = L"setup.exe";
  const std::wstring directory = wide(folder);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                      directory.c_str(), &startup, &process)) {
    ADD_FAILURE() << "CreateProcessW failed, error " << GetLastError();
    return 0;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return code;
}

// setup hands on its block as it got it: characters outside the ANSI code
// page, the per-drive folder strings ("=D:=D:\..."), and any size; every
// string unchanged and in order. Only wine's additions may follow.
TEST(WinComspec, WideEnvironmentArrivesWholeAndInOrder) {
  for (const bool large : {false, true}) {
    Kit kit;
    const std::string processor = kit.processor("proc.exe");
    std::vector<std::wstring> env = {wide(kit.record_entry()),
                                     L"=D:=D:\\kits\\disk one",
                                     L"U=\u4e2d\u00e9",
                                     L"MIXED=\u00e9t\u00e9 \u0416 \U0001F600 \u20ac",
                                     wide("ComSpec=" + processor),
                                     L"=C:=C:\\windows",
                                     L"Path=C:\\nowhere",
                                     L"\u4e2d=name outside the code page"};
    if (large) {
      // More than 64 KiB in all, in strings of 1,000 characters.
      for (int i = 0; i < 80; ++i) env.push_back(L"BIG" + std::to_wstring(i) + L"=" + std::wstring(1000, L'x'));
    }
    env.push_back(L"ZZZ=last");
    const char* what = large ? "over 64 KiB" : "small";
    EXPECT_EQ(run_with_wide_block(kit.path(""), env), 0u) << what;
    const auto starts = kit.starts();
    ASSERT_EQ(starts.size(), 1u) << what;
    const std::vector<std::string>& got = starts[0].wide_env;
    ASSERT_GE(got.size(), env.size()) << what;
    for (std::size_t i = 0; i < env.size(); ++i) EXPECT_EQ(got[i], utf8(env[i])) << what << ", string " << i;
    const std::vector<std::string>& added = testkit::added_variables();
    for (std::size_t i = env.size(); i < got.size(); ++i) {
      const std::string name = got[i].substr(0, got[i].find('='));
      EXPECT_NE(std::find(added.begin(), added.end(), name), added.end()) << got[i];
    }
  }
}

TEST(WinOutcome, ResultCodePassesThroughWhole) {
  for (const unsigned code : {0u, 7u, 255u, 256u, 300u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xC0000135u}) {
    Kit kit;
    const std::string processor = kit.processor("proc.exe");
    const RunResult result = kit.run({"ComSpec=" + processor, "FAKE_EXIT=" + std::to_string(code)});
    EXPECT_EQ(result.status, static_cast<int>(code)) << std::hex << code;
    EXPECT_EQ(result.out + result.err, "") << std::hex << code;
  }
}

TEST(WinOutcome, ProcessorWritesToSetupsOwnOutputAndError) {
  Kit kit;
  const std::string processor = kit.processor("proc.exe");
  const RunResult result = kit.run({"ComSpec=" + processor, "FAKE_SAY=hello", "FAKE_EXIT=4"});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.out, "hello");
  EXPECT_EQ(result.err, "say hello");
}

// The processor is created under the error mode setup was started with, and
// setup's own (no error box) stands again afterwards. Wine hands no error
// mode on to a child, so only setup's side of it shows here.
TEST(WinErrorMode, SetupsOwnModeStandsAgainAfterTheStart) {
  Kit kit;
  const std::string processor = kit.processor("proc.exe");
  const UINT before = GetErrorMode();
  SetErrorMode(0);
  setup::host::prepare_process_state();
  const UINT own = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX;
  SetErrorMode(own);
  SetEnvironmentVariableA("FAKE_RECORD", kit.path("record").c_str());
  const char* const arguments[] = {"proc.exe", "/c", "install", nullptr};
  const setup::host::Ended ended = setup::host::native_calls().start(processor.c_str(), arguments);
  const UINT after = GetErrorMode();
  SetEnvironmentVariableA("FAKE_RECORD", nullptr);
  SetErrorMode(before);
  EXPECT_EQ(ended.how, setup::host::Ended::How::exited);
  EXPECT_EQ(kit.starts().size(), 1u);
  EXPECT_EQ(after, own);
}

// wine's own cmd.exe runs install.cmd; its exit code comes through exactly,
// 9009 ("not found") when there is no install at all.
TEST(WinRealCmd, InstallScriptResultComesThrough) {
  struct Case {
    const char* script;  // null: no install
    int status;
  };
  const std::string system = "C:\\windows\\system32";
  for (const Case& c : {Case{"@exit /b 7\r\n", 7}, Case{"@exit /b 300\r\n", 300}, Case{"@exit /b -1\r\n", -1},
                        Case{"@echo off\r\nexit /b 3\r\n", 3}, Case{nullptr, 9009}}) {
    for (const bool through_path : {false, true}) {
      TempDir dir;
      if (c.script != nullptr) testkit::write_file(dir / "install.cmd", c.script);
      testkit::RunOptions options;
      options.cwd = dir.path();
      options.env = {"PATHEXT=.COM;.EXE;.BAT;.CMD", "Path=" + system + ";C:\\windows"};
      if (!through_path) options.env.push_back("ComSpec=" + system + "\\cmd.exe");
      const RunResult result = testkit::run(kSetup, {}, options);
      EXPECT_EQ(result.status, c.status) << (c.script ? c.script : "no install") << (through_path ? " (Path)" : "");
      if (c.script != nullptr) {
        EXPECT_EQ(result.out + result.err, "") << c.script;
      }
    }
  }
}

}  // namespace
