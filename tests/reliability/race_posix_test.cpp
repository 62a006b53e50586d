// Another program changes the command file at a random moment of an
// ordinary, unslowed run on 1 MiB: an editor that saves by writing a new file and
// renaming it over the old one, an appender that takes an flock lock (and,
// as such programs do, checks after the lock that the name still leads to
// the file it opened), and one that takes no lock. The command file lies in
// the current folder, or on another file system. Whatever the moment, the
// other program's change is never lost: it is in the command file
// afterwards, whole, rewritten or not.
//
// CMDMUTE_RACE_ROUNDS sets the rounds of each kind and place (300).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "processes.h"
#include "shown_bytes.h"
#include "text_reference.h"

namespace {

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

enum class Kind { editor, flock_appender, plain_appender };
enum class Place { current_folder, other_file_system };

struct Race {
  Kind kind;
  Place place;
};

int rounds() {
  const char* set = std::getenv("CMDMUTE_RACE_ROUNDS");
  return set != nullptr && std::atoi(set) > 0 ? std::atoi(set) : 300;
}

std::string command_file() {
  std::string text;
  std::mt19937 random(4711);
  while (text.size() < (1u << 20)) {
    text += random() % 20 == 0 ? "call ZANDOR START /q\r\n" : "echo some ordinary line of text\r\n";
  }
  return text;
}

// Counts its openings in `openings`: more than one where the locking
// appender found the file replaced while it waited.
void append(const std::string& file, const std::string& line, bool lock, int* openings) {
  for (*openings = 1;; ++*openings) {
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (lock) {
      ASSERT_EQ(flock(fd, LOCK_EX), 0);
      // Replaced while we waited for the lock: the new file is the one.
      struct stat opened;
      struct stat named;
      if (fstat(fd, &opened) != 0 || stat(file.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
          opened.st_dev != named.st_dev) {
        close(fd);
        continue;
      }
    }
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(fd);
    return;
  }
}

void save_by_rename(const std::string& file, const std::string& text) {
  const std::string temp = file + ".editor";
  write_file(temp, text);
  ASSERT_EQ(std::rename(temp.c_str(), file.c_str()), 0);
}

using Milliseconds = std::chrono::duration<double, std::milli>;

// What a failing round can tell, so that a change the run lost can be told
// from a fault of the test: the change, when it was made, how the run
// ended, and what FILE and tmp.cmd contain against what they might.
struct Round {
  int number = 0;
  std::string change;
  Milliseconds acting{};  // when the other program began its change
  Milliseconds acted{};   // and when it was done
  Milliseconds ended{};   // when the run had ended
  Milliseconds whole{};   // a run's usual length at that time
  int status = 0;
  std::string file;       // FILE afterwards
  std::string temp_path;  // tmp.cmd in the run's current folder
};

std::string report(const Round& r, const std::string& original, const std::string& rewritten,
                   const std::string (&expected)[2]) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1) << "round " << r.number << ": " << r.change << ", from " << r.acting.count()
      << " to " << r.acted.count() << " ms into the run; the run ended with status " << r.status << " at "
      << r.ended.count() << " ms (a run takes about " << r.whole.count() << " ms here)";
  out << "\n  FILE contains " << r.file.size() << " bytes: " << testkit::shown(r.file)
      << testkit::beside(r.file, {{"the change as made", expected[0]},
                                  {"the change rewritten", expected[1]},
                                  {"the original", original},
                                  {"the original rewritten", rewritten}});
  if (!testkit::exists(r.temp_path)) {
    out << "\n  tmp.cmd: none";
  } else {
    const std::string temp = read_file(r.temp_path);
    out << "\n  tmp.cmd contains " << temp.size() << " bytes: " << testkit::shown(temp)
        << testkit::beside(temp, {{"the change rewritten", expected[1]}, {"the original rewritten", rewritten}});
  }
  return out.str();
}

class RaceTest : public ::testing::TestWithParam<Race> {};

TEST_P(RaceTest, NoChangeIsLost) {
  const Race race = GetParam();
  TempDir here;
  TempDir other("/dev/shm");
  struct stat a;
  struct stat b;
  ASSERT_EQ(stat(here.path().c_str(), &a), 0);
  ASSERT_EQ(stat(other.path().c_str(), &b), 0);
  if (race.place == Place::other_file_system && a.st_dev == b.st_dev) GTEST_SKIP() << "one file system only";
  const TempDir& there = race.place == Place::current_folder ? here : other;
  const std::string file = there / "race.cmd";
  const std::string original = command_file();
  const std::string rewritten = testkit::rewrite_file(original);
  testkit::RunOptions options;
  options.cwd = here.path();

  // How long a whole run takes here (the median of five), to spread the
  // changes over it.
  std::vector<std::chrono::steady_clock::duration> took;
  for (int i = 0; i < 5; ++i) {
    write_file(file, original);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(testkit::wait_for(testkit::start(CMDMUTE_BINARY, {file}, options)).status, 0);
    took.push_back(std::chrono::steady_clock::now() - start);
  }
  // Then the median of the last rounds' runs, as the machine's load changes.
  auto whole = [&took] {
    auto last = std::vector<std::chrono::steady_clock::duration>(took.end() - std::min<std::size_t>(took.size(), 15),
                                                                 took.end());
    std::nth_element(last.begin(), last.begin() + static_cast<long>(last.size() / 2), last.end());
    return last[last.size() / 2];
  };

  std::mt19937 random(static_cast<unsigned>(static_cast<int>(race.kind) * 10 + static_cast<int>(race.place)));
  std::map<std::string, int> outcomes;
  int lost = 0;
  const int count = rounds();
  for (int round = 0; round < count; ++round) {
    write_file(file, original);
    std::remove((here / "tmp.cmd").c_str());
    const std::string line = "echo change " + std::to_string(round) + "\r\n";
    Round r;
    r.number = round;
    r.whole = whole();
    r.temp_path = here / "tmp.cmd";
    const auto started = std::chrono::steady_clock::now();
    const int pid = testkit::start(CMDMUTE_BINARY, {file}, options);
    std::this_thread::sleep_for(whole() * static_cast<int>(random() % 1200) / 1000);
    r.acting = std::chrono::steady_clock::now() - started;
    std::string expected[2];
    int openings = 1;
    switch (race.kind) {
      case Kind::editor:
        save_by_rename(file, line + original);
        r.change = "the editor saved " + testkit::shown(line) + " and the original after it";
        expected[0] = line + original;
        expected[1] = line + rewritten;
        break;
      case Kind::flock_appender:
      case Kind::plain_appender:
        append(file, line, race.kind == Kind::flock_appender, &openings);
        r.change = "the " + std::string(race.kind == Kind::flock_appender ? "locking" : "plain") + " appender added " +
                   testkit::shown(line) + ", opening the file " + std::to_string(openings) + " times";
        expected[0] = original + line;
        expected[1] = rewritten + line;
        break;
    }
    r.acted = std::chrono::steady_clock::now() - started;
    const int status = testkit::wait_for(pid).status;
    const auto ended = std::chrono::steady_clock::now() - started;
    took.push_back(ended);
    r.ended = ended;
    r.status = status;
    r.file = read_file(file);
    const std::string& now = r.file;
    const bool kept = now == expected[0] || now == expected[1];
    const bool known_status = status == 0 || status == 1 || status == 255;
    if (!kept) ++lost;
    if (!kept || !known_status) {
      ADD_FAILURE() << (kept ? "an unknown status, " : "the change is lost, ")
                    << report(r, original, rewritten, expected);
    }
    ++outcomes["status " + std::to_string(status) + (now == expected[1] ? ", change rewritten" : ", change as made")];
    // Nothing else is left beside it (tmp.cmd contains the text after a 1).
    for (const auto& entry : std::filesystem::directory_iterator(there.path())) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name == "race.cmd" || name == "tmp.cmd") << "round " << round << ": " << name;
    }
  }
  std::string summary = std::to_string(count) + " rounds, " + std::to_string(lost) + " changes lost;";
  for (const auto& [what, times] : outcomes) summary += " " + what + ": " + std::to_string(times) + ";";
  std::printf("%s: %s\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(), summary.c_str());
  RecordProperty("outcomes", summary);
  EXPECT_EQ(lost, 0);
}

const Race kRaces[] = {{Kind::editor, Place::current_folder},        {Kind::flock_appender, Place::current_folder},
                       {Kind::plain_appender, Place::current_folder},   {Kind::editor, Place::other_file_system},
                       {Kind::flock_appender, Place::other_file_system}, {Kind::plain_appender, Place::other_file_system}};

std::string name_of(const Race& race) {
  static const char* const kKinds[] = {"editor", "flock_appender", "plain_appender"};
  static const char* const kPlaces[] = {"current_folder", "other_file_system"};
  return std::string(kKinds[static_cast<int>(race.kind)]) + "_" + kPlaces[static_cast<int>(race.place)];
}

std::string race_name(const ::testing::TestParamInfo<Race>& race) { return name_of(race.param); }

void PrintTo(const Race& race, std::ostream* out) { *out << name_of(race); }

INSTANTIATE_TEST_SUITE_P(Races, RaceTest, ::testing::ValuesIn(kRaces), race_name);

}  // namespace
