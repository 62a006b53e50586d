/*
 * Wraps the host's native file system in a table of functions that record, count and fail calls as
 * a plan says. The constructor stores the plan, clears the records and installs the table; the
 * destructor closes leftover handles and puts the previous table back. In between, a wrapper asks
 * failing() whether to answer with a made-up result, and otherwise passes the call on to real().
 * Reads and writes skip failing() and have counters of their own. All state is global to this
 * file, so only one FaultFileSystem may live at a time.
 */
#include "fault_file_system.h"

#include <algorithm>

namespace testkit {

namespace {

namespace host = cmdmute::host;
using host::Handle;

FaultPlan g_plan;
int g_writes = 0;
int g_reads = 0;
bool g_acted = false;
bool g_failed_first = false;
std::vector<std::size_t> g_write_sizes;
std::vector<std::string> g_calls;
// Handles opened through the table and not closed yet: the program's end
// closes them, as it closes every file still open.
std::vector<Handle> g_open;

const host::FileSystem& real() { return host::native_file_system(); }

// Numbers and records a call, acts where the plan says, and tells whether
// the call is to fail, and how.
bool failing(const std::string& record, Fail* how) {
  // Taken before the push, so a call's number is also its index in g_calls, even if act() makes
  // numbered calls of its own.
  const int number = static_cast<int>(g_calls.size());
  g_calls.push_back(record);
  if (g_plan.act != nullptr && !g_acted &&
      (number == g_plan.act_at || (g_plan.act_before != nullptr && record.rfind(g_plan.act_before, 0) == 0))) {
    // Set before act() runs, so that calls it makes through the table cannot start it again.
    g_acted = true;
    g_plan.act();
  }
  // A record without a space is its own name. Names in `lacking` must match whole, while the
  // plan's prefixes do not: "guard" as a prefix also matches "guard_broken".
  const std::string name = record.substr(0, record.find(' '));
  if (std::find(g_plan.lacking.begin(), g_plan.lacking.end(), name) != g_plan.lacking.end()) {
    *how = Fail::not_had;
    return true;
  }
  *how = g_plan.fail_as;
  // With fail_at 3, record 3 "move_new b" and fail_as not_had, a later "move_new c" answers
  // not_had and a later "flush" answers failed. The test for fail_at >= 0 keeps the default -1
  // from failing every call and from being used as an index.
  if (g_plan.fail_onward && g_plan.fail_at >= 0 && number > g_plan.fail_at) {
    // Calls of the failed one's kind answer as it did; the rest with an error.
    const std::string& failed = g_calls[static_cast<std::size_t>(g_plan.fail_at)];
    if (failed.substr(0, failed.find(' ')) != name) *how = Fail::failed;
    return true;
  }
  // A call already failed by `lacking` or fail_onward returns above and does not use up this
  // single failure.
  if (g_plan.fail_first != nullptr && !g_failed_first && record.rfind(g_plan.fail_first, 0) == 0) {
    g_failed_first = true;
    return true;
  }
  // Numbers start at 0, so a fail_at of -1 matches none. `how` is set even when the answer is
  // false; callers then ignore it.
  return number == g_plan.fail_at;
}

std::string with(const char* call, const char* name) { return std::string(call) + " " + name; }

// Notes a handle only when the open succeeded, since the value behind `file` is meaningful only
// then.
host::OpenResult opened(host::OpenResult result, const Handle* file) {
  if (result == host::OpenResult::ok) g_open.push_back(*file);
  return result;
}

host::MoveResult move_result(Fail how) {
  switch (how) {
    case Fail::not_had:
      return host::MoveResult::not_had;
    case Fail::across:
      return host::MoveResult::across;
    case Fail::taken:
      return host::MoveResult::taken;
    case Fail::changed:
      return host::MoveResult::changed;
    case Fail::failed:
      break;
  }
  return host::MoveResult::failed;
}

host::OpenResult open_read(const char* name, Handle* out, host::FileState* state) {
  Fail how;
  // Opens and creates answer refused whatever `how` says; a failed one leaves `out` untouched.
  if (failing(with("open_read", name), &how)) return host::OpenResult::refused;
  return opened(real().open_read(name, out, state), out);
}

host::OpenResult create_rw(const char* name, Handle* out) {
  Fail how;
  if (failing(with("create_rw", name), &how)) return host::OpenResult::refused;
  return opened(real().create_rw(name, out), out);
}

host::OpenResult create_new(const char* name, Handle* out) {
  Fail how;
  if (failing(with("create_new", name), &how)) return host::OpenResult::refused;
  return opened(real().create_new(name, out), out);
}

long read(Handle file, void* buffer, std::size_t size) {
  if (g_plan.before_read != nullptr) g_plan.before_read(file);
  // Counted before the failure check, so refused reads have numbers too.
  const int call = g_reads++;
  if (g_plan.fail_reads || call == g_plan.fail_read_call) return -1;
  return real().read(file, buffer, size);
}

long write(Handle file, const void* buffer, std::size_t size) {
  const int call = g_writes++;
  g_write_sizes.push_back(size);
  if (call == g_plan.fail_write_call) {
    // One byte less is really written: a write of 100 puts 99 in the file and returns the host's
    // own result. A write of size 0 cannot be shortened and gets -1.
    if (g_plan.short_write && size > 0) return real().write(file, buffer, size - 1);
    return -1;
  }
  return real().write(file, buffer, size);
}

int close(Handle file) {
  Fail how;
  const bool fail = failing("close", &how);
  // The handle is forgotten and really closed even when the plan asks for a failure; only the
  // answer changes. Otherwise the destructor would close it a second time, or it would leak.
  std::erase(g_open, file);
  const int result = real().close(file);
  return fail || g_plan.fail_close ? -1 : result;
}

int end_writing(Handle file) {
  Fail how;
  if (failing("end_writing", &how)) return -1;
  return real().end_writing(file);
}

bool is_device(Handle file) {
  Fail how;
  if (failing("is_device", &how)) return false;
  return real().is_device(file);
}

bool exists(const char* name) {
  Fail how;
  // A failure here claims that the name exists, without asking the host.
  if (failing(with("exists", name), &how)) return true;
  return real().exists(name);
}

bool look_at(Handle file, host::FileState* out) {
  Fail how;
  if (failing("look_at", &how)) return false;
  return real().look_at(file, out);
}

host::LookResult look_in(Handle folder, const char* name, bool follow, host::FileState* out) {
  Fail how;
  // Only Fail::failed gives an error; any other kind reads as a missing name.
  if (failing(with("look_in", name), &how)) return how == Fail::failed ? host::LookResult::failed : host::LookResult::missing;
  return real().look_in(folder, name, follow, out);
}

host::OpenResult open_folder(const char* name, Handle* out) {
  Fail how;
  if (failing(with("open_folder", name), &how)) return host::OpenResult::refused;
  return opened(real().open_folder(name, out), out);
}

host::MoveResult move_new(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file) {
  Fail how;
  // The record holds the new name, so a plan picks a move by where it goes, not by where it comes
  // from.
  if (failing(with("move_new", to), &how)) return move_result(how);
  // Checked after failing(), so the move is still numbered and a planned failure wins over this
  // answer. Handles are compared, not folders: two handles on one folder count as different.
  if (g_plan.across && from_folder != to_folder) return host::MoveResult::across;
  return real().move_new(from_folder, from, to_folder, to, file);
}

host::MoveResult move_over(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file,
                           const host::FileState* expected) {
  Fail how;
  if (failing(with("move_over", to), &how)) return move_result(how);
  if (g_plan.across && from_folder != to_folder) return host::MoveResult::across;
  return real().move_over(from_folder, from, to_folder, to, file, expected);
}

host::MoveResult exchange(Handle folder, const char* a, const char* b) {
  Fail how;
  if (failing("exchange", &how)) return move_result(how);
  return real().exchange(folder, a, b);
}

int remove_in(Handle folder, const char* name, Handle file) {
  Fail how;
  if (failing(with("remove_in", name), &how)) return -1;
  return real().remove_in(folder, name, file);
}

host::OpenResult create_in(Handle folder, const char* name, Handle* out) {
  Fail how;
  if (failing(with("create_in", name), &how)) return host::OpenResult::refused;
  return opened(real().create_in(folder, name, out), out);
}

bool copy(Handle from, Handle to) {
  Fail how;
  if (failing("copy", &how)) return false;
  return real().copy(from, to);
}

bool read_security(Handle file, host::Security* out) {
  Fail how;
  if (failing("read_security", &how)) return false;
  return real().read_security(file, out);
}

bool write_security(Handle file, const host::Security& security) {
  Fail how;
  if (failing("write_security", &how)) return false;
  return real().write_security(file, security);
}

int make_private(Handle file) {
  Fail how;
  if (failing("make_private", &how)) return -1;
  return real().make_private(file);
}

int flush(Handle file) {
  Fail how;
  if (failing("flush", &how)) return -1;
  return real().flush(file);
}

int flush_folder(Handle folder, Handle file) {
  Fail how;
  if (failing("flush_folder", &how)) return -1;
  // fail_flush_folder reports an error after the real flush, whereas a numbered failure skips the
  // flush altogether.
  const int result = real().flush_folder(folder, file);
  return g_plan.fail_flush_folder ? -1 : result;
}

host::GuardResult guard(Handle read) {
  Fail how;
  // Fail::taken means that somebody writes the file; every other kind says that no guard was to be
  // had.
  if (failing("guard", &how)) return how == Fail::taken ? host::GuardResult::writers : host::GuardResult::none;
  return real().guard(read);
}

bool guard_broken(Handle read) {
  Fail how;
  // A failed check counts as a broken guard.
  if (failing("guard_broken", &how)) return true;
  return real().guard_broken(read);
}

void unguard(Handle read) {
  Fail how;
  // There is no result to carry the failure: the release is just left out, and the host's guard is
  // not told.
  if (failing("unguard", &how)) return;
  real().unguard(read);
}

host::GuardResult lock_folder(Handle folder) {
  Fail how;
  if (failing("lock_folder", &how)) return how == Fail::taken ? host::GuardResult::writers : host::GuardResult::none;
  return real().lock_folder(folder);
}

void unlock_folder(Handle folder) {
  Fail how;
  if (failing("unlock_folder", &how)) return;
  real().unlock_folder(folder);
}

bool random_bytes(void* buffer, std::size_t size) {
  Fail how;
  if (failing("random_bytes", &how)) return false;
  return real().random_bytes(buffer, size);
}

void pause(unsigned milliseconds) {
  Fail how;
  // A failed pause returns at once, without waiting.
  if (failing("pause", &how)) return;
  real().pause(milliseconds);
}

std::size_t full_path_length(const char* name, std::size_t limit) {
  Fail how;
  if (failing(with("full_path_length", name), &how)) return 0;
  return real().full_path_length(name, limit);
}

bool raise_open_limit(int by) {
  Fail how;
  if (failing("raise_open_limit", &how)) return false;
  return real().raise_open_limit(by);
}

// Static, because the host is handed its address and calls through it for as long as the table is
// installed.
host::FileSystem g_table;

}  // namespace

FaultFileSystem::FaultFileSystem(FaultPlan plan) {
  // Everything is reset before the table goes in, so numbering starts at 0 for each instance.
  g_plan = std::move(plan);
  g_writes = 0;
  g_reads = 0;
  g_acted = false;
  g_failed_first = false;
  g_write_sizes.clear();
  g_calls.clear();
  g_open.clear();
  g_table = host::FileSystem{
      .open_read = open_read,
      .create_rw = create_rw,
      .create_new = create_new,
      .read = read,
      .write = write,
      .close = close,
      .end_writing = end_writing,
      .is_device = is_device,
      .exists = exists,
      .look_at = look_at,
      .look_in = look_in,
      .open_folder = open_folder,
      .move_new = move_new,
      .move_over = move_over,
      .exchange = exchange,
      .remove_in = remove_in,
      .create_in = create_in,
      .copy = copy,
      .read_security = read_security,
      .write_security = write_security,
      .make_private = make_private,
      .flush = flush,
      .flush_folder = flush_folder,
      .guard = guard,
      .guard_broken = guard_broken,
      .unguard = unguard,
      .lock_folder = lock_folder,
      .unlock_folder = unlock_folder,
      .random_bytes = random_bytes,
      .pause = pause,
      .full_path_length = full_path_length,
      .raise_open_limit = raise_open_limit,
      .replaces_open_files = real().replaces_open_files,
      .drive_names = real().drive_names,
  };
  previous_ = host::use_file_system(&g_table);
}

FaultFileSystem::~FaultFileSystem() {
  // Closes through real(), so these closes are neither recorded nor failed by the plan.
  for (const Handle file : g_open) real().close(file);
  g_open.clear();
  host::use_file_system(previous_);
}

// The counts and records outlast the instance and can be read until the next one is constructed.
// The references returned below show the live lists, which grow with further calls.
int FaultFileSystem::write_calls() { return g_writes; }
int FaultFileSystem::read_calls() { return g_reads; }
const std::vector<std::size_t>& FaultFileSystem::write_sizes() { return g_write_sizes; }
const std::vector<std::string>& FaultFileSystem::calls() { return g_calls; }

// The result can serve as act_at or fail_at in a later plan, provided that the run makes the same
// calls up to there. With records "open_read a", "look_at", "look_in b", the prefix "look_" gives
// 1.
int FaultFileSystem::first(const std::string& prefix) {
  for (std::size_t i = 0; i < g_calls.size(); ++i) {
    if (g_calls[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace testkit
