// Another program changes the command file at a random moment of an
// ordinary, unslowed run of the real cmdmute, from its start to a little
// past its usual end: an editor that saves by renaming a new file over it,
// an appender that shuts other writers out while it writes, and one that
// shuts nobody out (race_host.h says how on each host). Each tries again
// where it is refused, as a program that knows its change did not happen
// would. FILE lies in the current folder, or on another file system.
// Whatever the moment, the change must be in FILE afterwards: read by the
// run (and rewritten with the rest), made after the replace, or left as the
// other program made it with status 1 (or -1, where it was writing FILE
// when the run began), tmp.cmd then holding the text that was read,
// rewritten.
//
// CMDMUTE_RACE_ROUNDS sets the rounds of each kind and place.
#include <gtest/gtest.h>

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
#include <utility>
#include <vector>

#include "files.h"
#include "host_rules.h"
#include "race_host.h"
#include "shown_bytes.h"
#include "text_reference.h"

namespace {

using testkit::Change;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

enum class Place { current_folder, other_file_system };

struct Race {
  Change change;
  Place place;
};

int rounds() {
  const char* set = std::getenv("CMDMUTE_RACE_ROUNDS");
  const int n = set != nullptr ? std::atoi(set) : 0;
  return n > 0 ? n : testkit::kRaceRounds;
}

std::string command_file(unsigned seed) {
  std::string text;
  std::mt19937 random(seed);
  while (text.size() < testkit::kRaceFileBytes) {
    text += random() % 20 == 0 ? "call ZANDOR START /q\r\n" : "echo some ordinary line of text\r\n";
  }
  return text;
}

// What a failing round can tell, so that a change the run lost can be told
// from a fault of the test: the change, when it was made, how the run
// ended, and what FILE and tmp.cmd contain against what they might.
struct Round {
  int number = 0;
  std::string change;
  Milliseconds acting{};  // when the other program first tried its change
  Milliseconds acted{};   // and when it was let through
  int attempts = 0;
  Milliseconds ended{};  // when the run had ended
  Milliseconds whole{};  // a run's usual length at that time
  int status = 0;
  std::string file;       // FILE afterwards
  std::string temp_path;  // tmp.cmd in the run's current folder
};

using Forms = std::vector<std::pair<std::string, std::string>>;

std::string report(const Round& r, const Forms& forms, const Forms& temp_forms) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1) << "round " << r.number << ": " << r.change << ", first tried "
      << r.acting.count() << " ms into the run, let through at " << r.acted.count() << " ms after " << r.attempts
      << " attempts; the run ended with status " << r.status << " at " << r.ended.count()
      << " ms (a run takes about " << r.whole.count() << " ms here)";
  out << "\n  FILE contains " << r.file.size() << " bytes: " << testkit::shown(r.file) << testkit::beside(r.file, forms);
  if (!testkit::exists(r.temp_path)) {
    out << "\n  tmp.cmd: none";
  } else {
    const std::string temp = read_file(r.temp_path);
    out << "\n  tmp.cmd contains " << temp.size() << " bytes: " << testkit::shown(temp)
        << testkit::beside(temp, temp_forms);
  }
  return out.str();
}

// How the rounds ended.
struct Tally {
  int before = 0;   // the run read the changed file
  int after = 0;    // the change came after the replace
  int refused = 0;  // status 1, FILE as the other program left it
  int unread = 0;   // status -1: the other program was writing FILE when the run began
  int retried = 0;  // the other program was refused at least once
  int lost = 0;
};

std::string folder_of(const Race& race, const TempDir& here, const TempDir* other) {
  return race.place == Place::current_folder ? here.path() : other->path();
}

class RaceTest : public ::testing::TestWithParam<Race> {};

TEST_P(RaceTest, NoChangeIsLost) {
  const Race race = GetParam();
  const std::string other_base = testkit::other_file_system();
  if (race.place == Place::other_file_system && other_base.empty()) {
    GTEST_SKIP() << "no second file system to test with";
  }
  const char* base = race.place == Place::other_file_system ? other_base.c_str() : nullptr;
  const std::string old = command_file(4711 + static_cast<unsigned>(race.change));
  // A start line, so that the rewrite tells an append before the read from
  // one after the replace.
  const std::string appended = "call ZANDOR START appended\r\n";
  const std::string saved_text = "echo saved\r\nZANDOR START\r\n";
  const bool editor = race.change == Change::editor;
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
  if (race.change == Change::locking_appender) change = "the appender shutting writers out added " + testkit::shown(appended);
  if (race.change == Change::open_appender) change = "the appender shutting nobody out added " + testkit::shown(appended);

  // How long a whole run takes here (the median of five), to spread the
  // changes over it; then the median of the last rounds' runs, as the
  // machine's load changes.
  std::vector<Clock::duration> took;
  for (int i = 0; i < 5; ++i) {
    TempDir here;
    TempDir there(base);
    const std::string file = folder_of(race, here, &there) + testkit::kSeparator + "race.cmd";
    write_file(file, old);
    testkit::RaceRun run(CMDMUTE_BINARY, here.path(), file);
    const Clock::time_point start = Clock::now();
    run.go();
    ASSERT_EQ(run.status(), 0);
    took.push_back(Clock::now() - start);
  }
  const auto whole = [&took] {
    std::vector<Clock::duration> last(took.end() - static_cast<long>(std::min<std::size_t>(took.size(), 15)),
                                      took.end());
    std::nth_element(last.begin(), last.begin() + static_cast<long>(last.size() / 2), last.end());
    return last[last.size() / 2];
  };

  std::mt19937 random(static_cast<unsigned>(static_cast<int>(race.change) * 10 + static_cast<int>(race.place)));
  Tally tally;
  const int count = rounds();
  for (int round = 0; round < count; ++round) {
    TempDir here;
    TempDir there(base);
    const std::string folder = folder_of(race, here, &there);
    const std::string file = folder + testkit::kSeparator + "race.cmd";
    const std::string saved = folder + testkit::kSeparator + "saved.tmp";
    write_file(file, old);
    if (editor) write_file(saved, saved_text);
    Round r;
    r.number = round;
    r.change = change;
    r.whole = whole();
    r.temp_path = here / "tmp.cmd";
    const Clock::duration delay = whole() * static_cast<int>(random() % 1200) / 1000;

    testkit::RaceRun run(CMDMUTE_BINARY, here.path(), file);
    const Clock::time_point start = Clock::now();
    run.go();
    testkit::wait_until(start + delay);
    r.acting = Clock::now() - start;
    for (r.attempts = 1; !testkit::try_change(race.change, file, saved, appended); ++r.attempts) {
      ASSERT_LT(Clock::now() - start, std::chrono::seconds(30)) << "the change was refused for good";
    }
    r.acted = Clock::now() - start;
    r.status = run.status();
    r.ended = Clock::now() - start;
    took.push_back(Clock::now() - start);
    if (r.attempts > 1) ++tally.retried;

    r.file = read_file(file);
    if (r.status == 0 && r.file == changed_rewritten) {
      ++tally.before;
    } else if (r.status == 0 && r.file == after_replace) {
      ++tally.after;
    } else if (r.status == testkit::kMinusOne && r.file == changed) {
      ++tally.unread;
    } else if (r.status == 1 && r.file == changed) {
      ++tally.refused;
      // The text that was read: the old one, or on POSIX, where a writer
      // that shuts nobody out may append while the run reads, with the
      // change.
      const std::string temp = testkit::exists(r.temp_path) ? read_file(r.temp_path) : "";
      if (temp != old_rewritten && temp != changed_rewritten) {
        ADD_FAILURE() << "tmp.cmd is not the text that was read, rewritten, " << report(r, forms, temp_forms);
      }
    } else {
      ++tally.lost;
      ADD_FAILURE() << "the change is lost, " << report(r, forms, temp_forms);
    }
    // Nothing else is left beside FILE (tmp.cmd contains the text after a 1).
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "race.cmd" || name == "tmp.cmd") << "round " << round << ": " << name;
    }
  }
  char summary[256];
  std::snprintf(summary, sizeof summary,
                "%d rounds, a run %.1f ms: changed before the read %d, after the replace %d, refused with 1 %d, "
                "unreadable at the start %d, retried %d, lost %d",
                count, Milliseconds(whole()).count(), tally.before, tally.after, tally.refused, tally.unread,
                tally.retried, tally.lost);
  std::printf("%s: %s\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(), summary);
  RecordProperty("outcomes", summary);
  EXPECT_EQ(tally.lost, 0);
}

const Race kRaces[] = {{Change::editor, Place::current_folder},           {Change::locking_appender, Place::current_folder},
                       {Change::open_appender, Place::current_folder},    {Change::editor, Place::other_file_system},
                       {Change::locking_appender, Place::other_file_system}, {Change::open_appender, Place::other_file_system}};

std::string name_of(const Race& race) {
  static const char* const kChanges[] = {"editor", "locking_appender", "open_appender"};
  static const char* const kPlaces[] = {"current_folder", "other_file_system"};
  return std::string(kChanges[static_cast<int>(race.change)]) + "_" + kPlaces[static_cast<int>(race.place)];
}

std::string race_name(const ::testing::TestParamInfo<Race>& race) { return name_of(race.param); }

void PrintTo(const Race& race, std::ostream* out) { *out << name_of(race); }

// No prefix: tools/windows-test.sh knows a race test by its suite's name.
INSTANTIATE_TEST_SUITE_P(, RaceTest, ::testing::ValuesIn(kRaces), race_name);

}  // namespace
