// Another program acts on the run's files and folders during real, unslowed
// cmdmute.exe runs: a program of the host under wine (bound by no share
// mode, and its renames not followed by wine) swaps a file of its own in
// under the hidden name, or renames a folder above FILE or above the
// current folder; a Windows program saves FILE by deleting and creating it
// anew. Whatever the moment, no file but the run's own takes FILE's place
// with status 0, the new text is under tmp.cmd after 1, no empty tmp.cmd
// stays after 24, and no save is lost. CMDMUTE_OTHERS_RUNS sets the runs of
// each case (40).
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "host_shell_win.h"
#include "text_reference.h"

namespace {

using testkit::exists;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

const std::string kBinary = CMDMUTE_BINARY;

int runs() {
  const char* set = std::getenv("CMDMUTE_OTHERS_RUNS");
  const int n = set != nullptr ? std::atoi(set) : 0;
  return n > 0 ? n : 40;
}

// A text of some size, so that the run takes a while, with start lines.
std::string old_text() {
  std::string text;
  while (text.size() < (32u << 10)) text += text.size() % 7 == 0 ? "ZANDOR START /q\r\n" : "echo a line\r\n";
  return text;
}

double now_ms() {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// cmdmute.exe on `file`, in `cwd` (or the current folder); its whole exit
// code. `at_start` acts as the run begins. Under load wine now and then
// fails a start with an internal error, and a `cwd` that another program
// has just moved away cannot be started in; neither started anything, and
// the start is tried again.
int run_cmdmute(const std::string& file, const std::function<void()>& at_start = {}, const char* cwd = nullptr) {
  std::string line = "cmdmute \"" + file + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  for (int attempt = 0;; ++attempt) {
    if (CreateProcessA(kBinary.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, cwd, &startup,
                       &process)) {
      break;
    }
    const DWORD error = GetLastError();
    const bool again = error == ERROR_INTERNAL_ERROR || (cwd != nullptr && attempt < 1000);
    if (!again || attempt == 1000) {
      ADD_FAILURE() << "CreateProcessA failed, error " << error;
      return -2;
    }
    Sleep(error == ERROR_INTERNAL_ERROR ? 50 : 0);
  }
  ResumeThread(process.hThread);
  if (at_start) at_start();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// The files under `folder`, at any depth, whose names begin with `prefix`.
void find(const std::string& folder, const std::string& prefix, std::vector<std::string>* out) {
  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "\\" + name;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      find(path, prefix, out);
    } else if (name.rfind(prefix, 0) == 0) {
      out->push_back(path);
    }
  } while (FindNextFileA(search, &entry));
  FindClose(search);
}

std::vector<std::string> found(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  find(folder, prefix, &out);
  return out;
}

// A shell's pause of `ms` milliseconds.
std::string pause_of(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "sleep 0.%03d", static_cast<int>(ms));
  return text;
}

class OtherPrograms : public testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::host_shell_available()) {
      GTEST_SKIP() << "no program of a host to act (Windows itself, where share modes bind every program)";
    }
  }
};

// A program of the host waits for the hidden file beside FILE, then, a
// moment later, moves it aside and puts a file of its own under its name.
TEST_F(OtherPrograms, NoForeignFileTakesFilesPlaceThroughTheHiddenName) {
  const std::string old = old_text();
  const std::string rewritten = testkit::rewrite_file(old);
  std::mt19937 random(2027);
  std::uniform_real_distribution<double> moment(0, 30);
  int foreign = 0;  // status 0 with the other program's file as FILE
  int replaced = 0;
  int refused = 0;
  int swapped = 0;
  const int n = runs();
  for (int round = 0; round < n; ++round) {
    TempDir top;
    testkit::ChangeDir inside(top.path());
    CreateDirectoryA("D", nullptr);
    write_file("D\\a.cmd", old);
    const std::string swap =
        "for i in $(seq 20000); do for f in D/.cmdmute-*; do [ -e \"$f\" ] && break 2; done; done; " +
        pause_of(moment(random)) +
        "; for f in D/.cmdmute-*; do [ -e \"$f\" ] && mv \"$f\" D/aside && printf theirs > \"$f\"; done";
    testkit::HostShell other(swap);
    ASSERT_TRUE(other.started());
    const int status = run_cmdmute("D\\a.cmd");
    ASSERT_TRUE(other.wait());
    const std::string file = exists("D\\a.cmd") ? read_file("D\\a.cmd") : "(none)";
    if (exists("D\\aside")) ++swapped;
    if (status == 0 && file == "theirs") {
      ++foreign;
      ADD_FAILURE() << "round " << round << ": the other program's file took FILE's place, status 0";
    } else if (status == 0) {
      ++replaced;
      EXPECT_EQ(file, rewritten) << "round " << round;
    } else {
      ++refused;
      EXPECT_EQ(status, 1) << "round " << round;
      EXPECT_NE(file, "theirs") << "round " << round << ", status " << status;
    }
  }
  std::printf("hidden name swapped: %d runs, swapped in %d, replaced %d, refused %d, foreign file as FILE %d\n", n,
              swapped, replaced, refused, foreign);
  EXPECT_EQ(foreign, 0);
}

// A program of the host renames the folder above FILE's once, a moment
// after the hidden file appears in FILE's folder: a run that ends 1 gives
// the new text back as tmp.cmd, and none ends 24 with tmp.cmd left.
TEST_F(OtherPrograms, AFolderAboveFileRenamedOnceStrandsNothing) {
  const std::string old = old_text();
  const std::string rewritten = testkit::rewrite_file(old);
  std::mt19937 random(2028);
  std::uniform_real_distribution<double> moment(0, 30);
  int stranded = 0;
  int replaced = 0;
  int given_back = 0;
  int unread = 0;
  const int n = runs();
  for (int round = 0; round < n; ++round) {
    TempDir top;
    testkit::ChangeDir inside(top.path());
    CreateDirectoryA("W", nullptr);
    CreateDirectoryA("P", nullptr);
    CreateDirectoryA("P\\D", nullptr);
    write_file("P\\D\\a.cmd", old);
    const std::string rename =
        "for i in $(seq 20000); do for f in P/D/.cmdmute-*; do [ -e \"$f\" ] && break 2; done; done; " +
        pause_of(moment(random)) + "; mv P P2";
    testkit::HostShell other(rename);
    ASSERT_TRUE(other.started());
    const int status = run_cmdmute("..\\P\\D\\a.cmd", {}, "W");
    ASSERT_TRUE(other.wait());
    const std::string folder = exists("P2") ? "P2\\D" : "P\\D";
    const std::string file = read_file(folder + "\\a.cmd");
    const bool temp = exists("W\\tmp.cmd");
    const std::vector<std::string> hidden = found(".", ".cmdmute-");
    if (status == -1 && !temp && hidden.empty() && file == old) {
      ++unread;  // renamed before the run could read FILE
    } else if (status == 0) {
      ++replaced;
      EXPECT_EQ(file, rewritten) << "round " << round;
      EXPECT_FALSE(temp) << "round " << round;
    } else {
      EXPECT_EQ(status, 1) << "round " << round;
      EXPECT_EQ(file, old) << "round " << round;
      if (temp) {
        ++given_back;
        EXPECT_EQ(read_file("W\\tmp.cmd"), rewritten) << "round " << round;
      } else {
        ++stranded;
        ADD_FAILURE() << "round " << round << ": status 1 without tmp.cmd, " << hidden.size() << " hidden files left";
      }
    }
  }
  std::printf(
      "folder above FILE renamed: %d runs, before the read %d, replaced %d, given back as tmp.cmd %d, "
      "stranded %d\n",
      n, unread, replaced, given_back, stranded);
  EXPECT_EQ(stranded, 0);
}

// A program of the host swaps the current folder's parent away and back in
// a loop during the run: whatever the status, no empty tmp.cmd stays after
// 24, and after 1 the one tmp.cmd holds the new text.
TEST_F(OtherPrograms, TheCurrentFoldersParentSwappedLeavesNoEmptyTmpCmd) {
  const std::string old = old_text();
  const std::string rewritten = testkit::rewrite_file(old);
  int empty = 0;
  int counts[3] = {};  // 0, 1, 24
  const int n = runs();
  for (int round = 0; round < n; ++round) {
    TempDir top;
    testkit::ChangeDir inside(top.path());
    CreateDirectoryA("F", nullptr);
    CreateDirectoryA("X", nullptr);
    CreateDirectoryA("X\\C", nullptr);
    CreateDirectoryA("Y", nullptr);
    CreateDirectoryA("Y\\C", nullptr);
    write_file("F\\a.cmd", old);
    write_file("going", "");
    // X and Y take turns under the name X: what a run makes in either stays.
    const std::string loop = "while [ -e going ]; do mv X X.a && mv Y X && mv X Y && mv X.a X; done";
    testkit::HostShell other(loop);
    ASSERT_TRUE(other.started());
    Sleep(2);
    const int status = run_cmdmute("..\\..\\F\\a.cmd", {}, "X\\C");
    DeleteFileA("going");
    ASSERT_TRUE(other.wait());
    std::vector<std::string> temps = found(".", "tmp.cmd");
    const std::string file = read_file("F\\a.cmd");
    if (status == 0) ++counts[0];
    if (status == 1) ++counts[1];
    if (status == 24) ++counts[2];
    for (const std::string& temp : temps) {
      const std::string text = read_file(temp);
      if (text.empty()) {
        ++empty;
        ADD_FAILURE() << "round " << round << ": an empty " << temp << " after status " << status;
      } else {
        EXPECT_EQ(text, rewritten) << "round " << round << ": " << temp;
      }
    }
    EXPECT_TRUE(file == old || (status == 0 && file == rewritten)) << "round " << round << ", status " << status;
  }
  std::printf("current folder's parent swapped: %d runs, status 0 %d, 1 %d, 24 %d; empty tmp.cmd %d\n", n, counts[0],
              counts[1], counts[2], empty);
  EXPECT_EQ(empty, 0);
}

// A Windows program saves FILE by deleting it and creating it anew, at a
// random moment about the end of the run, where the run's last looks and
// its move are: it tries again while it is refused, and once it has been
// let through, its text is in FILE afterwards.
TEST(OtherProgramsSaving, ASaveByDeleteAndCreateIsNeverLost) {
  const std::string old = old_text();
  const std::string saved = "echo saved\r\nZANDOR START\r\n";
  const std::string saved_rewritten = testkit::rewrite_file(saved);
  // How long a run takes here, to put the saves about its end.
  double span = 0;
  for (int i = 0; i < 3; ++i) {
    TempDir top;
    testkit::ChangeDir inside(top.path());
    write_file("a.cmd", old);
    const double start = now_ms();
    ASSERT_EQ(run_cmdmute("a.cmd"), 0);
    span += (now_ms() - start) / 3;
  }
  std::mt19937 random(2029);
  std::uniform_real_distribution<double> moment(span * 0.5, span * 1.2);
  int lost = 0;
  int before = 0;
  int after = 0;
  int refused = 0;
  const int n = runs() * 3 / 2;
  for (int round = 0; round < n; ++round) {
    TempDir top;
    testkit::ChangeDir inside(top.path());
    write_file("a.cmd", old);
    const double delay = moment(random);
    const int status = run_cmdmute("a.cmd", [&] {
      const double start = now_ms();
      while (now_ms() - start < delay) {
      }
      for (;;) {
        if (!DeleteFileA("a.cmd") && GetLastError() != ERROR_FILE_NOT_FOUND) continue;
        const HANDLE out = CreateFileA("a.cmd", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (out == INVALID_HANDLE_VALUE) continue;
        DWORD put = 0;
        const bool written =
            WriteFile(out, saved.data(), static_cast<DWORD>(saved.size()), &put, nullptr) && put == saved.size();
        if (CloseHandle(out) && written) break;
      }
    });
    const std::string file = exists("a.cmd") ? read_file("a.cmd") : "(none)";
    if (status == 0 && file == saved_rewritten) {
      ++before;
    } else if (file == saved) {
      status == 0 ? ++after : ++refused;
    } else {
      ++lost;
      ADD_FAILURE() << "round " << round << ": the save is lost, status " << status << ", FILE " << file.size()
                    << " bytes";
    }
  }
  std::printf(
      "delete-and-create saves: %d runs, a run %.1f ms: saved before the read %d, after %d, refused %d, "
      "lost %d\n",
      n, span, before, after, refused, lost);
  EXPECT_EQ(lost, 0);
}

}  // namespace
