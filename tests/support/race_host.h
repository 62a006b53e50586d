// What the race test does differently on each host (race_host_posix.cpp,
// race_host_win.cpp): how a run is started so that its clock starts with
// it, how another program changes FILE, and how much of it there is.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace testkit {

// A run of the real cmdmute on `file` from the folder `cwd`, ready to go:
// on Windows started suspended, so that go() lets it run; on POSIX started
// by go().
class RaceRun {
 public:
  RaceRun(const std::string& binary, const std::string& cwd, const std::string& file);
  ~RaceRun();
  RaceRun(const RaceRun&) = delete;
  RaceRun& operator=(const RaceRun&) = delete;
  void go();
  // Waits for its end: the exit status as testkit::run gives it.
  int status();

 private:
  struct State;  // each host's own
  std::unique_ptr<State> state_;
};

// How another program changes FILE.
enum class Change {
  editor,            // renames the file `saved` over FILE
  locking_appender,  // appends `text`, shutting other writers out while it does (POSIX: flock, then a check
                     // that FILE's name still leads to the file it opened; Windows: a share mode)
  open_appender,     // appends `text`, shutting nobody out
};

// One attempt at the change: false where the host refused it (Windows'
// share modes), so that the other program tries again.
bool try_change(Change change, const std::string& file, const std::string& saved, const std::string& text);

// Waits until `moment`: POSIX sleeps; Windows spins, as its sleeps end on
// the scheduler's tick, too coarse for a run of a few milliseconds.
void wait_until(std::chrono::steady_clock::time_point moment);

// The rounds of each kind and place where CMDMUTE_RACE_ROUNDS sets none, and
// the size of FILE: fewer and smaller under wine, whose starts are slow.
extern const int kRaceRounds;
extern const std::size_t kRaceFileBytes;

}  // namespace testkit
