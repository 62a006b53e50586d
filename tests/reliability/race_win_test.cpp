// Another Windows program changes the command file at a random moment of a
// real, unslowed cmdmute.exe run: an editor that saves by renaming a new file
// over it, an appender that shuts other writers out by its share mode, and
// one that shares everything. Each retries where it is refused, as a program
// that knows its change did not happen would. Whatever the moment, its
// change must be in the file afterwards: before the run read it (and then
// rewritten with it), after the replace, or left as it made it with status
// 1. CMDMUTE_RACE_ROUNDS sets the rounds of each kind and place (100).
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "processes.h"
#include "shown_bytes.h"
#include "text_reference.h"

namespace {

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

const std::string kBinary = CMDMUTE_BINARY;

enum class Kind { editor, locking_appender, sharing_appender };
enum class Place { current_folder, other_file_system };

struct Race {
  Kind kind;
  Place place;
};

int rounds() {
  const char* set = std::getenv("CMDMUTE_RACE_ROUNDS");
  const int n = set != nullptr ? std::atoi(set) : 0;
  return n > 0 ? n : 100;
}

double now_ms() {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// cmdmute.exe, started suspended so that the clock starts with its run.
class Run {
 public:
  Run(const std::string& cwd, const std::string& file) {
    std::string line = "cmdmute \"" + file + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Under load wine now and then fails a start with an internal error; a
    // start that failed started nothing, so it is tried again.
    for (int attempt = 0;; ++attempt) {
      if (CreateProcessA(kBinary.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                         cwd.c_str(), &startup, &process_)) {
        break;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_INTERNAL_ERROR || attempt == 4) {
        throw std::runtime_error("CreateProcessA failed, error " + std::to_string(error));
      }
      Sleep(50);
    }
  }
  ~Run() {
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  void resume() { ResumeThread(process_.hThread); }
  bool running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  int status() const {
    WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  PROCESS_INFORMATION process_{};
};

bool append(const std::string& file, const std::string& text, DWORD share) {
  const HANDLE out = CreateFileA(file.c_str(), FILE_APPEND_DATA, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool done = WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size();
  return CloseHandle(out) && done;
}

// One attempt at the change; false where it was refused.
bool act(Kind kind, const std::string& file, const std::string& saved, const std::string& text) {
  switch (kind) {
    case Kind::editor:
      return MoveFileExA(saved.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    case Kind::locking_appender:
      return append(file, text, FILE_SHARE_READ);
    case Kind::sharing_appender:
      return append(file, text, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  }
  return false;
}

struct Tally {
  int before = 0;    // the run read the changed file
  int after = 0;     // the change came after the replace
  int refused = 0;   // status 1, the file as the other program left it
  int unread = 0;    // status -1: the other program was writing the file at the start
  int retried = 0;   // the other program was refused at least once
  int lost = 0;
};

// What a failing round can tell, so that a change the run lost can be told
// from a fault of the test: the change, when it was made, how the run
// ended, and what FILE and tmp.cmd contain against what they might.
struct Round {
  int number = 0;
  std::string change;
  double delay = 0;  // ms from the run's start to the first attempt
  double acted = 0;  // and to the attempt that was let through
  int attempts = 0;
  double ended = 0;  // ms from the start until the run had ended
  int status = 0;
  std::string file;       // FILE afterwards
  std::string temp_path;  // tmp.cmd in the run's current folder
};

using Forms = std::vector<std::pair<std::string, std::string>>;

std::string report(const Round& r, double span, const Forms& forms, const Forms& temp_forms) {
  char moments[256];
  std::snprintf(moments, sizeof moments,
                ", first tried %.1f ms into the run, let through at %.1f ms after %d attempts; the run ended with "
                "status %d at %.1f ms (a run takes about %.1f ms here)",
                r.delay, r.acted, r.attempts, r.status, r.ended, span);
  std::string out = "round " + std::to_string(r.number) + ": " + r.change + moments;
  out += "\n  FILE contains " + std::to_string(r.file.size()) + " bytes: " + testkit::shown(r.file) +
         testkit::beside(r.file, forms);
  if (!testkit::exists(r.temp_path)) {
    out += "\n  tmp.cmd: none";
  } else {
    const std::string temp = read_file(r.temp_path);
    out += "\n  tmp.cmd contains " + std::to_string(temp.size()) + " bytes: " + testkit::shown(temp) +
           testkit::beside(temp, temp_forms);
  }
  return out;
}

void race(Kind kind, const char* base) {
  std::mt19937 random(20261220 + static_cast<unsigned>(kind));
  std::string old;
  while (old.size() < (64u << 10)) old += random() % 8 == 0 ? "call ZANDOR START /q\r\n" : "echo a line of text\r\n";
  // A start line, so that the rewrite tells an append before the read from
  // one after the replace.
  const std::string appended = "call ZANDOR START appended\r\n";
  const std::string saved_text = "echo saved\r\nZANDOR START\r\n";

  // How long a run takes here, undisturbed, to spread the moments over.
  double span = 0;
  for (int i = 0; i < 3; ++i) {
    TempDir here;
    TempDir there(base);
    const std::string file = (base != nullptr ? there : here) / "race.cmd";
    write_file(file, old);
    Run run(here.path(), file);
    const double start = now_ms();
    run.resume();
    ASSERT_EQ(run.status(), 0);
    span += (now_ms() - start) / 3;
  }

  // What the file may contain afterwards.
  const bool editor = kind == Kind::editor;
  const std::string changed = editor ? saved_text : old + appended;
  const std::string changed_rewritten = testkit::rewrite_file(changed);
  const std::string old_rewritten = testkit::rewrite_file(old);
  const std::string after_replace = editor ? saved_text : old_rewritten + appended;
  const Forms forms = {{"the change rewritten", changed_rewritten},
                       {"the change after the replace", after_replace},
                       {"the change as made", changed},
                       {"the original", old},
                       {"the original rewritten", old_rewritten}};
  const Forms temp_forms = {{"the original rewritten", old_rewritten}, {"the change rewritten", changed_rewritten}};
  std::string change = "the editor saved " + testkit::shown(saved_text) + " over it";
  if (kind == Kind::locking_appender) change = "the appender admitting readers only added " + testkit::shown(appended);
  if (kind == Kind::sharing_appender) change = "the appender sharing everything added " + testkit::shown(appended);

  Tally tally;
  const int n = rounds();
  std::uniform_real_distribution<double> moment(0, span * 1.2);
  for (int round = 0; round < n; ++round) {
    TempDir here;
    TempDir there(base);
    const std::string folder = base != nullptr ? there.path() : here.path();
    const std::string file = folder + "\\race.cmd";
    const std::string saved = folder + "\\saved.tmp";
    write_file(file, old);
    if (editor) write_file(saved, saved_text);
    Round r;
    r.number = round;
    r.change = change;
    r.temp_path = here / "tmp.cmd";
    r.delay = moment(random);

    Run run(here.path(), file);
    const double start = now_ms();
    run.resume();
    while (now_ms() - start < r.delay) {
    }
    r.attempts = 1;
    while (!act(kind, file, saved, appended)) {
      ++r.attempts;
      ASSERT_LT(now_ms() - start, 30000.0) << "the change was refused for good";
    }
    r.acted = now_ms() - start;
    r.status = run.status();
    r.ended = now_ms() - start;
    if (r.attempts > 1) ++tally.retried;

    r.file = read_file(file);
    if (r.status == 0 && r.file == changed_rewritten) {
      ++tally.before;
    } else if (r.status == 0 && r.file == after_replace) {
      ++tally.after;
    } else if (r.status == -1 && r.file == changed) {
      ++tally.unread;  // the other program was writing it when the run began
    } else if (r.status == 1 && r.file == changed) {
      ++tally.refused;
      if (!testkit::exists(r.temp_path) || read_file(r.temp_path) != old_rewritten) {
        ADD_FAILURE() << "tmp.cmd is not the old text rewritten, " << report(r, span, forms, temp_forms);
      }
    } else {
      ++tally.lost;
      ADD_FAILURE() << "the change is lost, " << report(r, span, forms, temp_forms);
    }
  }
  std::printf("race: %d rounds, a run %.1f ms: changed before the read %d, after the replace %d, refused with 1 %d, "
              "unreadable at the start %d, retried %d, lost %d\n",
              n, span, tally.before, tally.after, tally.refused, tally.unread, tally.retried, tally.lost);
  EXPECT_EQ(tally.lost, 0);
}

// Under wine, Z:\dev\shm is a tmpfs: another file system than the test
// folders, where the text is copied beside the file and moved there.
const char* other_file_system() {
  static const char* const shm = "Z:\\dev\\shm";
  const DWORD found = GetFileAttributesA(shm);
  return found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) != 0 ? shm : nullptr;
}

class WinRace : public ::testing::TestWithParam<Race> {};

TEST_P(WinRace, NoChangeIsLost) {
  const Race r = GetParam();
  if (r.place == Place::other_file_system && other_file_system() == nullptr) {
    GTEST_SKIP() << "no second file system to test with";
  }
  race(r.kind, r.place == Place::other_file_system ? other_file_system() : nullptr);
}

const Race kRaces[] = {{Kind::editor, Place::current_folder},
                       {Kind::locking_appender, Place::current_folder},
                       {Kind::sharing_appender, Place::current_folder},
                       {Kind::editor, Place::other_file_system},
                       {Kind::locking_appender, Place::other_file_system},
                       {Kind::sharing_appender, Place::other_file_system}};

std::string name_of(const Race& race) {
  static const char* const kKinds[] = {"editor", "locking_appender", "sharing_appender"};
  static const char* const kPlaces[] = {"current_folder", "other_file_system"};
  return std::string(kKinds[static_cast<int>(race.kind)]) + "_" + kPlaces[static_cast<int>(race.place)];
}

std::string race_name(const ::testing::TestParamInfo<Race>& race) { return name_of(race.param); }

void PrintTo(const Race& race, std::ostream* out) { *out << name_of(race); }

// No prefix: tools/windows-test.sh knows a race test by its suite's name.
INSTANTIATE_TEST_SUITE_P(, WinRace, ::testing::ValuesIn(kRaces), race_name);

}  // namespace
