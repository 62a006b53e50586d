// Windows only: the real setup.exe, starting a Windows stand-in command
// processor, or wine's own cmd.exe, in folders of its own; the whole 32-bit
// exit code is read back.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "host/host.h"
#include "processes.h"

namespace {

using testkit::RunResult;
using testkit::TempDir;

namespace fsys = std::filesystem;

const std::string kSetup = SETUP_BINARY;
const std::string kFake = FAKE_PROCESSOR;

// What wine adds to every environment block a program is started with.
const std::vector<std::string> kWineAdditions = {"WINEDATADIR",    "WINEHOMEDIR", "WINECONFIGDIR",
                                                 "WINEDLLDIR0",    "WINELOADER",  "WINEUSERNAME",
                                                 "WINEUSERLOCALE", "SystemDrive", "SystemRoot"};

struct Start {
  std::string exe;
  std::string line;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<std::string> wide_env;  // the wide block, in UTF-8
};

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

class Kit {
 public:
  Kit() : record_(dir_ / "record") {}

  std::string path(const std::string& name) const { return dir_ / name; }

  // Puts the stand-in command processor at `name` (below the kit's folder).
  std::string processor(const std::string& name) const {
    const std::string target = dir_ / name;
    fsys::create_directories(fsys::path(target).parent_path());
    fsys::copy_file(kFake, target, fsys::copy_options::overwrite_existing);
    return target;
  }

  std::string mkdir(const std::string& name) const {
    const std::string target = dir_ / name;
    fsys::create_directories(target);
    return target;
  }

  // Runs setup with these environment strings, plus where to record.
  RunResult run(std::vector<std::string> env) const {
    env.insert(env.begin(), record_entry());
    testkit::RunOptions options;
    options.env = env;
    options.cwd = dir_.path();
    return testkit::run(kSetup, {}, options);
  }

  std::string record_entry() const { return "FAKE_RECORD=" + record_; }

  // The starts of the command processor, in order.
  std::vector<Start> starts() const {
    std::vector<Start> found;
    if (!testkit::exists(record_)) return found;
    std::istringstream lines(testkit::read_file(record_));
    std::string line;
    while (std::getline(lines, line)) {
      const std::size_t blank = line.find(' ');
      const std::string kind = line.substr(0, blank);
      const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
      if (kind == "exe") found.push_back({value, "", {}, {}, {}});
      if (kind == "line") found.back().line = value;
      if (kind == "arg") found.back().args.push_back(value);
      if (kind == "env") found.back().env.push_back(value);
      if (kind == "wenv") found.back().wide_env.push_back(value);
    }
    return found;
  }

  // The one start there was: which program, and its command line.
  void expect_one_start(const std::string& exe, const std::string& line, const std::string& what = "") const {
    const auto all = starts();
    ASSERT_EQ(all.size(), 1u) << what;
    EXPECT_EQ(upper(all[0].exe), upper(exe)) << what;  // the file system ignores case
    EXPECT_EQ(all[0].line, line) << what;
  }

 private:
  TempDir dir_;
  std::string record_;
};

TEST(WinPath, CurrentFolderComesFirst) {
  Kit kit;
  const std::string here = kit.processor("CMD.EXE");
  kit.processor("bin\\CMD.EXE");
  const RunResult result = kit.run({"Path=" + kit.path("bin")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  kit.expect_one_start(here, "cmd.exe /c install");
  EXPECT_EQ(kit.starts()[0].args, (std::vector<std::string>{"cmd.exe", "/c", "install"}));
}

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
    kit.expect_one_start(found, "cmd.exe /c install", c.what);
  }
}

TEST(WinPath, NotFoundOrAbsentGivesMinusOne) {
  Kit kit;
  kit.processor("proc.exe");
  for (const auto& env : {std::vector<std::string>{}, std::vector<std::string>{"ComSpec=missing.exe"},
                          std::vector<std::string>{"Path=" + kit.path("nowhere")},
                          std::vector<std::string>{"ComSpec=missing.exe", "Path="}}) {
    const RunResult result = kit.run(env);
    EXPECT_EQ(result.status, -1);  // 0xFFFFFFFF
    EXPECT_EQ(result.out + result.err, "");
  }
  EXPECT_TRUE(kit.starts().empty());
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
    kit.expect_one_start(processors[0], "\"" + processors[0] + "\" /c install", c.what);
    EXPECT_EQ(kit.starts()[0].args, (std::vector<std::string>{processors[0], "/c", "install"})) << c.what;
  }
}

TEST(WinComspec, RelativeNameCountsFromTheCurrentFolder) {
  Kit kit;
  const std::string processor = kit.processor("sub\\proc.exe");
  EXPECT_EQ(kit.run({"ComSpec=sub\\proc.exe"}).status, 0);
  kit.expect_one_start(processor, "sub\\proc.exe /c install");
}

// An unusable ComSpec falls back to CMD.EXE along Path. (A loop of links is
// a POSIX-host case: the tests make no links here.)
TEST(WinComspec, UnusableFallsBackToPath) {
  std::string long_name;  // over 259 characters, yet naming a real file
  while (long_name.size() < 270) long_name += ".\\";
  long_name += "proc.exe";
  struct Case {
    const char* what;
    std::string value;
  };
  for (const Case& c :
       {Case{"a folder", "bin"}, Case{"missing", "nothing-here.exe"}, Case{"empty", ""}, Case{"too long", long_name},
        Case{"under a file", "proc.exe\\x"}, Case{"missing folder", "nowhere\\proc.exe"},
        Case{"no such drive", "Q:\\nowhere\\cmd.exe"}, Case{"wildcard", "pro?.exe"}}) {
    Kit kit;
    kit.processor("proc.exe");
    const std::string found = kit.processor("bin\\CMD.EXE");
    const RunResult result = kit.run({"ComSpec=" + c.value, "Path=" + kit.path("bin")});
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_EQ(result.out + result.err, "") << c.what;
    kit.expect_one_start(found, "cmd.exe /c install", c.what);
  }
}

// A ComSpec that names a file that is no program ends the launch; Path is
// not tried.
TEST(WinComspec, NotAProgramGivesMinusOneWithoutSearching) {
  Kit kit;
  kit.processor("bin\\CMD.EXE");
  testkit::write_file(kit.path("data.exe"), "not a program");
  testkit::write_file(kit.path("script.cmd"), "@exit /b 5\r\n");
  for (const char* name : {"data.exe", "script.cmd"}) {
    const RunResult result = kit.run({"ComSpec=" + kit.path(name), "Path=" + kit.path("bin")});
    EXPECT_EQ(result.status, -1) << name;
    EXPECT_EQ(result.out + result.err, "") << name;
  }
  EXPECT_TRUE(kit.starts().empty());
}

// setup's environment goes on string for string and in order. Wine appends
// its own variables to every block (kWineAdditions), to setup's and again to
// the processor's; only those may follow.
TEST(WinComspec, EnvironmentArrivesInOrderWithOnlyWinesAdditions) {
  Kit kit;
  const std::string processor = kit.processor("proc.exe");
  const std::vector<std::string> env = {
      "ZZZ=last-looking first", "DUP=1",           "ComSpec=" + processor, "DUP=2", "EMPTY=",
      "comspec=lower",          "Path=C:\\nowhere"};
  ASSERT_EQ(kit.run(env).status, 0);
  std::vector<std::string> expected = env;
  expected.insert(expected.begin(), kit.record_entry());
  const auto starts = kit.starts();
  ASSERT_EQ(starts.size(), 1u);
  const std::vector<std::string>& got = starts[0].env;
  ASSERT_GE(got.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(expected.size())), expected);
  for (std::size_t i = expected.size(); i < got.size(); ++i) {
    const std::string name = got[i].substr(0, got[i].find('='));
    EXPECT_NE(std::find(kWineAdditions.begin(), kWineAdditions.end(), name), kWineAdditions.end()) << got[i];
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
    for (std::size_t i = env.size(); i < got.size(); ++i) {
      const std::string name = got[i].substr(0, got[i].find('='));
      EXPECT_NE(std::find(kWineAdditions.begin(), kWineAdditions.end(), name), kWineAdditions.end()) << got[i];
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

// A crash, and the codes of an unhandled exception or of Ctrl+C however they
// came about, mean "ended abnormally".
TEST(WinOutcome, CrashOrExceptionCodeGives99) {
  {
    Kit kit;
    const std::string processor = kit.processor("proc.exe");
    const RunResult result = kit.run({"ComSpec=" + processor, "FAKE_CRASH=1"});
    EXPECT_EQ(result.status, 99);
    EXPECT_EQ(kit.starts().size(), 1u);
  }
  for (const unsigned code : {0xC0000005u, 0xC000001Du, 0xC0000094u, 0xC00000FDu, 0xC0000409u, 0xC000013Au}) {
    Kit kit;
    const std::string processor = kit.processor("proc.exe");
    const RunResult result = kit.run({"ComSpec=" + processor, "FAKE_EXIT=" + std::to_string(code)});
    EXPECT_EQ(result.status, 99) << std::hex << code;
  }
}

// A folder inside `dir` in which the stand-in CMD.EXE has a full name of
// `full` characters.
std::string processor_folder_for(const TempDir& dir, std::size_t full) {
  const std::size_t folder = full - std::strlen("\\CMD.EXE");
  const std::string deep = dir / std::string(folder - dir.path().size() - 1, 'd');
  fsys::create_directories(deep);
  fsys::copy_file(kFake, deep + "\\CMD.EXE");
  return deep;
}

// A CMD.EXE found whose full name does not fit 260 characters stops with one
// line; one of 259 is started. Here it lies in a long current folder.
TEST(WinFatalStop, FoundNameThatDoesNotFitTheResultArea) {
  for (const std::size_t full : {259u, 260u}) {
    TempDir dir;
    const std::string deep = processor_folder_for(dir, full);
    testkit::RunOptions options;
    options.cwd = deep;
    options.env = {"Path=C:\\nowhere", "FAKE_RECORD=" + (dir / "record")};
    const RunResult result = testkit::run(kSetup, {}, options);
    if (full == 259) {
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(testkit::exists(dir / "record"));
      continue;
    }
    EXPECT_EQ(result.status, 99);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("setup: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find("\r\n"), result.err.size() - 2) << result.err;
    EXPECT_FALSE(testkit::exists(dir / "record"));
  }
}

// The fatal stop's line, refused by a pipe whose reader is gone, changes
// nothing else.
TEST(WinFatalStop, LineRefusedStill99) {
  TempDir dir;
  const std::string deep = processor_folder_for(dir, 260);
  testkit::RunOptions options;
  options.cwd = deep;
  options.env = {"Path=C:\\nowhere", "FAKE_RECORD=" + (dir / "record")};
  options.stderr_closed_pipe = true;
  EXPECT_EQ(testkit::run(kSetup, {}, options).status, 99);
  EXPECT_FALSE(testkit::exists(dir / "record"));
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
