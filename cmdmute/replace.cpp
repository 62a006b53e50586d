// The replace, step by step. Every step acts in the two folders held once
// the new text is written (the command file's and the current one), never
// on a full name again, so that a folder on the path swapped for a link meanwhile changes
// nothing outside the folder that was read.
//
// Where the run's files stand is kept as the run's own state, changed only
// by what a create, move or exchange answered; the end follows from it. A
// name is acted on only where it was just seen to lead to the run's file;
// a look that fails twice says nothing, and the run then leaves its files
// as they stand.
#include "replace.h"

#include <cstring>
#include <utility>

#include "folder_split.h"
#include "hidden_name.h"

namespace cmdmute {

namespace {

using host::FileKind;
using host::FileState;
using host::Handle;
using host::LookResult;
using host::MoveResult;
using host::OpenResult;

// The file that was read may take no more readers with it than it had:
// its permissions as the new file was given them, and as read again.
// Set up by the compiler, so that a start touches neither.
constinit host::Security g_security{};
constinit host::Security g_latest{};

bool same_security(const host::Security& a, const host::Security& b) {
  return a.size == b.size && std::memcmp(a.bytes, b.bytes, a.size) == 0;
}

bool same_file(const FileState& a, const FileState& b) { return a.device == b.device && a.id == b.id; }

// Is a file still the one that was read, as it was? Its size and write time
// say whether it was written; its status-change time also whether it was
// renamed or its permissions changed, which an exchange does to it as well.
bool unchanged(const FileState& now, const FileState& read, bool with_change_time) {
  return same_file(now, read) && now.size == read.size && now.modified == read.modified &&
         (!with_change_time || now.changed == read.changed);
}

// A look is asked once more where it failed: an error may pass.
LookResult look_in(Handle folder, const char* name, bool follow, FileState* out) {
  const LookResult first = host::fs().look_in(folder, name, follow, out);
  return first == LookResult::failed ? host::fs().look_in(folder, name, follow, out) : first;
}

bool look_at(Handle file, FileState* out) { return host::fs().look_at(file, out) || host::fs().look_at(file, out); }

enum class Seen : unsigned char { yes, no, unknown };

// Does `name` in `folder` itself (not what a link there leads to) stand for
// `file`?
Seen entry_is(Handle folder, const char* name, const FileState& file) {
  FileState now;
  switch (look_in(folder, name, false, &now)) {
    case LookResult::ok:
      return same_file(now, file) ? Seen::yes : Seen::no;
    case LookResult::missing:
      return Seen::no;
    case LookResult::failed:
      break;
  }
  return Seen::unknown;
}

// Where a file of the run stands, as the last create, move or exchange
// left it.
enum class Place : unsigned char { temp, hidden, named, nowhere };

// What the steps share.
struct Run {
  Held written;  // the new text, as "tmp.cmd"
  Held read;     // the file that was read
  Held copy;     // the new text copied beside the command file, across file systems
  Held current;  // the current folder
  Held other;    // the command file's folder, where it is not the current one
  Handle folder = host::kNoHandle;  // the command file's folder: `other` or `current`
  FolderSplit split{};
  const char* temp = nullptr;
  FileState original;
  FileState entry;       // the command file's entry itself, as the look saw it
  FileState temp_state;  // "tmp.cmd"'s file, as the writer holds it
  FileState mine;        // the new file, where it will take the name from
  char hidden[kHiddenNameSize] = {};
  bool link = false;     // the command file's entry is a link
  bool guarded = false;  // the guard is kept
  bool locked = false;   // the command file's folder is this run's alone
  // The new file carried the command file's permissions, or stood in a
  // folder other than the current one: others may have opened it.
  bool exposed = false;
  Place fresh_at = Place::temp;  // the file that takes the name: the copy, across file systems
  Place old_at = Place::named;   // the file that was read
  bool written_left = false;     // across file systems: the written file stays as "tmp.cmd" beside the copy

  Handle fresh() const { return copy.empty() ? written.get() : copy.get(); }
};

// Does `name` in the command file's folder lead to the file that was read,
// unchanged: the entry itself, or where the command file was a link, a link
// that leads to it?
Seen leads_to_read(const Run& run, const char* name, bool with_change_time) {
  FileState now;
  LookResult seen = look_in(run.folder, name, false, &now);
  if (seen == LookResult::ok && run.link) {
    if (now.kind != FileKind::link) return Seen::no;
    seen = look_in(run.folder, name, true, &now);
  }
  if (seen == LookResult::failed) return Seen::unknown;
  return seen == LookResult::ok && unchanged(now, run.original, with_change_time) ? Seen::yes : Seen::no;
}

Reason from(Seen seen, Reason otherwise) {
  if (seen == Seen::yes) return Reason::proceed;
  return seen == Seen::unknown ? Reason::not_known : otherwise;
}

bool guard_broken(const Run& run) { return run.guarded && host::fs().guard_broken(run.read.get()); }

void end_guard(Run& run) {
  if (run.guarded) host::fs().unguard(run.read.get());
  run.guarded = false;
}

// Other runs on the same folder wait while this one swaps names there, so
// that no two runs exchange each other's files; a host without the lock
// goes on without it.
constexpr int kLockTries = 2000;  // about two seconds

Reason lock_folder(Run& run) {
  const host::FileSystem& fs = host::fs();
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    switch (fs.lock_folder(run.folder)) {
      case host::GuardResult::held:
        run.locked = true;
        return Reason::proceed;
      case host::GuardResult::none:
        return Reason::proceed;
      case host::GuardResult::writers:
        break;
    }
    fs.pause(1);
  }
  return Reason::folder_busy;
}

void unlock_folder(Run& run) {
  if (run.locked) host::fs().unlock_folder(run.folder);
  run.locked = false;
}

// Moves `from` to `to` where `to` is free. Where the file system cannot
// refuse a taken name in the move itself, the backend looks first: only
// those who may change `to`'s folder could take it in between.
MoveResult move_to_free_name(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file) {
  const host::FileSystem& fs = host::fs();
  const MoveResult moved = fs.move_new(from_folder, from, to_folder, to, file);
  return moved == MoveResult::not_had ? fs.move_over(from_folder, from, to_folder, to, file, nullptr) : moved;
}

// The command file's folder and the current one, held for the whole run.
Reason hold_folders(Run& run, const char* name) {
  const host::FileSystem& fs = host::fs();
  if (!split_folder(name, &run.split)) return Reason::bad_name;
  Handle handle = host::kNoHandle;
  if (fs.open_folder(".", &handle) != OpenResult::ok) return Reason::folder_unopened;
  run.current = Held(handle);
  if (std::strcmp(run.split.folder, ".") == 0) {
    run.folder = run.current.get();
    return Reason::proceed;
  }
  if (fs.open_folder(run.split.folder, &handle) != OpenResult::ok) return Reason::folder_unopened;
  run.other = Held(handle);
  run.folder = run.other.get();
  return Reason::proceed;
}

// What was read is a plain file, the command file's entry in the held folder
// is that file as it was read (or a link to it), the ordinary delete allows
// the file (through a link too), and its permissions can be had.
Reason look(Run& run) {
  if (run.original.kind != FileKind::plain) return Reason::not_plain;
  LookResult seen = look_in(run.folder, run.split.entry, false, &run.entry);
  FileState target = run.entry;
  run.link = seen == LookResult::ok && run.entry.kind == FileKind::link;
  if (seen == LookResult::ok && !run.link && run.entry.kind != FileKind::plain) return Reason::not_deletable;
  if (run.link) seen = look_in(run.folder, run.split.entry, true, &target);
  if (seen == LookResult::failed) return Reason::not_known;
  if (seen == LookResult::missing) return Reason::changed;
  if (target.read_only) return Reason::not_deletable;
  if (!unchanged(target, run.original, true)) return Reason::changed;
  if (!look_at(run.written.get(), &run.temp_state)) return Reason::not_known;
  run.mine = run.temp_state;
  if (!host::fs().read_security(run.read.get(), &g_security)) return Reason::security_unreadable;
  return Reason::proceed;
}

// Across file systems the text is copied, by handle, into a file of the
// run's own beside the command file, first under the name the move was
// refused.
Reason copy_beside(Run& run) {
  const host::FileSystem& fs = host::fs();
  for (int attempt = 0; attempt < kHiddenNameTries; ++attempt) {
    if (attempt > 0 && !hidden_name(run.hidden)) return Reason::no_hidden_name;
    Handle handle = host::kNoHandle;
    const OpenResult created = fs.create_in(run.folder, run.hidden, &handle);
    if (created == OpenResult::refused) continue;  // taken, most likely
    if (created != OpenResult::ok) return Reason::move_failed;
    run.copy = Held(handle);
    run.fresh_at = Place::hidden;
    run.written_left = true;
    run.exposed = true;
    // Filled first: it is the run's own, whatever the name leads to, and
    // where the looks then fail it stays whole.
    const bool copied = fs.copy(run.written.get(), run.copy.get());
    if (!look_at(run.copy.get(), &run.mine)) return Reason::not_known;
    const Reason ours = from(entry_is(run.folder, run.hidden, run.mine), Reason::hidden_not_ours);
    if (ours != Reason::proceed) return ours;
    return copied ? Reason::proceed : Reason::copy_failed;
  }
  return Reason::no_hidden_name;
}

// The new file moves beside the command file, under a hidden name, where
// only those who may change the command file's folder can reach it. It must
// then be the run's own: a "tmp.cmd" that another user swapped in, or a
// file put under the hidden name, stays where it is and is not the run's
// to move.
Reason move_beside(Run& run) {
  const Reason ours = from(entry_is(run.current.get(), run.temp, run.temp_state), Reason::temp_not_ours);
  if (ours != Reason::proceed) return ours;
  for (int attempt = 0; attempt < kHiddenNameTries; ++attempt) {
    if (!hidden_name(run.hidden)) return Reason::no_hidden_name;
    switch (move_to_free_name(run.current.get(), run.temp, run.folder, run.hidden, run.written.get())) {
      case MoveResult::ok:
        run.fresh_at = Place::hidden;
        run.exposed = run.folder != run.current.get();
        return from(entry_is(run.folder, run.hidden, run.mine), Reason::hidden_not_ours);
      case MoveResult::taken:
        continue;
      case MoveResult::across:
        return copy_beside(run);
      case MoveResult::not_had:
      case MoveResult::failed:
      case MoveResult::changed:
        return Reason::move_failed;
    }
  }
  return Reason::no_hidden_name;
}

// The command file's permissions, on the new file's way to its name.
Reason take_security(Run& run) {
  run.exposed = true;
  return host::fs().write_security(run.fresh(), g_security) ? Reason::proceed : Reason::security_not_set;
}

// On disk, with its final permissions, before it can take the name.
Reason flush_new(Run& run) { return host::fs().flush(run.fresh()) == 0 ? Reason::proceed : Reason::flush_failed; }

// Kept for the last moments only, so that a program opening the command
// file for writing waits no longer than they take, whatever its size.
Reason guard(Run& run) {
  switch (host::fs().guard(run.read.get())) {
    case host::GuardResult::held:
      run.guarded = true;
      return Reason::proceed;
    case host::GuardResult::none:
      return Reason::proceed;
    case host::GuardResult::writers:
      break;
  }
  return Reason::writers;
}

// What carrying the command file's permissions, as they are now, over to
// the new file came to.
enum class Carried : unsigned char { done, unreadable, not_set, not_flushed };

// A change its owner made during the run is carried over too; the new file
// is set and flushed again only where they changed.
Carried carry_security(const Run& run) {
  const host::FileSystem& fs = host::fs();
  if (!fs.read_security(run.read.get(), &g_latest) && !fs.read_security(run.read.get(), &g_latest)) {
    return Carried::unreadable;
  }
  if (same_security(g_latest, g_security)) return Carried::done;
  g_security.size = g_latest.size;
  std::memcpy(g_security.bytes, g_latest.bytes, g_latest.size);
  if (!fs.write_security(run.fresh(), g_security)) return Carried::not_set;
  return fs.flush(run.fresh()) == 0 ? Carried::done : Carried::not_flushed;
}

// Before the new file has the name for good: a failure steps back.
Reason follow_security(Run& run) {
  switch (carry_security(run)) {
    case Carried::done:
      return Reason::proceed;
    case Carried::unreadable:
      return Reason::security_unreadable;
    case Carried::not_set:
      return Reason::security_not_set;
    case Carried::not_flushed:
      break;
  }
  return Reason::flush_failed;
}

// Right before the new file takes the name, the hidden name must still lead
// to it: only a save over the command file's name after this can win.
Reason still_beside(Run& run) { return from(entry_is(run.folder, run.hidden, run.mine), Reason::hidden_not_ours); }

// After the exchange the hidden name holds the old file: it must be the one
// that was read, unchanged (the exchange changed its status-change time),
// and the command file's name the new one. Where the old one changed, it
// gets its name back. A change of its permissions made through the name
// right before the exchange is carried over to the new one.
Reason verify_exchange(Run& run) {
  const host::FileSystem& fs = host::fs();
  const Seen placed = entry_is(run.folder, run.split.entry, run.mine);
  if (placed == Seen::unknown) return Reason::not_known;
  const Seen read = leads_to_read(run, run.hidden, false);
  if (read == Seen::unknown) return Reason::not_known;
  const bool was_read = read == Seen::yes && !guard_broken(run);
  if (placed == Seen::no) {
    // Another program has put a file of its own in the new one's place
    // since the exchange: its file stays, and what the exchange put beside
    // is gone as any replaced file is (the old file, by remove_old).
    if (was_read) return Reason::superseded;
    if (fs.remove_in(run.folder, run.hidden, host::kNoHandle) != 0) return Reason::not_undone;
    run.old_at = Place::nowhere;
    return Reason::changed;
  }
  Reason reason = was_read ? follow_security(run) : Reason::changed;
  if (reason == Reason::proceed) return Reason::replaced;
  if (fs.exchange(run.folder, run.hidden, run.split.entry) != MoveResult::ok) return Reason::not_undone;
  run.fresh_at = Place::hidden;
  run.old_at = Place::named;
  switch (entry_is(run.folder, run.hidden, run.mine)) {
    case Seen::yes:
      return reason;
    case Seen::unknown:
      return Reason::not_known;
    case Seen::no:
      break;
  }
  // A save over the name came in between, and the step back put it beside:
  // it gets the name again, and what it replaced goes.
  if (fs.exchange(run.folder, run.hidden, run.split.entry) != MoveResult::ok) return Reason::not_undone;
  run.fresh_at = Place::nowhere;
  if (fs.remove_in(run.folder, run.hidden, host::kNoHandle) != 0) return Reason::not_undone;
  run.old_at = Place::nowhere;
  return reason;
}

// Where the file system has no exchange: a last look, then the move over
// the entry that look saw, and a change made between the two is lost. A
// host that cannot replace an open file lets the read hold go first.
Reason move_into_place(Run& run) {
  const host::FileSystem& fs = host::fs();
  Reason reason = from(leads_to_read(run, run.split.entry, true), Reason::changed);
  if (reason != Reason::proceed) return reason;
  if (guard_broken(run)) return Reason::changed;
  if (!fs.replaces_open_files) {
    end_guard(run);
    run.read.reset();
    fs.pause(25);
    reason = from(leads_to_read(run, run.split.entry, true), Reason::changed);
    if (reason != Reason::proceed) return reason;
  }
  switch (fs.move_over(run.folder, run.hidden, run.folder, run.split.entry, run.fresh(), &run.entry)) {
    case MoveResult::ok:
      run.fresh_at = Place::named;
      run.old_at = Place::nowhere;
      return Reason::replaced;
    case MoveResult::changed:
      return Reason::changed;
    case MoveResult::taken:
    case MoveResult::across:
    case MoveResult::not_had:
    case MoveResult::failed:
      break;
  }
  return Reason::move_failed;
}

Reason put_in_place(Run& run) {
  Reason reason = follow_security(run);
  if (reason == Reason::proceed) reason = still_beside(run);
  if (reason != Reason::proceed) return reason;
  const MoveResult swapped = host::fs().exchange(run.folder, run.hidden, run.split.entry);
  if (swapped == MoveResult::not_had) return move_into_place(run);
  if (swapped != MoveResult::ok) return Reason::exchange_failed;
  run.fresh_at = Place::named;
  run.old_at = Place::hidden;
  return verify_exchange(run);
}

// The old file, under the hidden name since the exchange, goes: the look
// right before showed the name leading to it (where the command file was a
// link, the name is that link).
Reason remove_old(Run& run, Reason reason) {
  if (run.old_at != Place::hidden) return reason;
  if (host::fs().remove_in(run.folder, run.hidden, run.link ? host::kNoHandle : run.read.get()) != 0) {
    return Reason::not_undone;
  }
  run.old_at = Place::nowhere;
  return reason;
}

// A chmod or setfacl through the command file's name that looked the name
// up before the exchange may land on the old file after the last read: the
// old file, held still, is asked once more now that it has gone, and what
// changed is carried over. The new file is in place by now, so nothing is
// stepped back: a failure ends -1.
Reason follow_late(Run& run) {
  if (run.old_at != Place::nowhere || run.read.empty()) return Reason::replaced;
  switch (carry_security(run)) {
    case Carried::done:
      return Reason::replaced;
    case Carried::unreadable:
      return Reason::not_known;
    case Carried::not_set:
      return Reason::not_undone;
    case Carried::not_flushed:
      break;
  }
  return Reason::folder_not_flushed;
}

// `name` in `folder` goes where it leads to `file`, which `state` describes.
Reason remove_own(Handle folder, const char* name, Handle file, const FileState& state) {
  switch (entry_is(folder, name, state)) {
    case Seen::yes:
      return host::fs().remove_in(folder, name, file) == 0 ? Reason::proceed : Reason::not_undone;
    case Seen::no:
      return Reason::proceed;
    case Seen::unknown:
      break;
  }
  return Reason::not_known;
}

enum class Copied : unsigned char { yes, taken, failed };

// A file born now as "tmp.cmd", where that name is free, gets the new text
// from `from`, so that no handle that another took on the exposed file
// reaches it.
Copied private_copy(const Run& run, Handle from) {
  const host::FileSystem& fs = host::fs();
  Handle handle = host::kNoHandle;
  if (fs.create_in(run.current.get(), run.temp, &handle) != OpenResult::ok) {
    FileState there;
    return look_in(run.current.get(), run.temp, false, &there) == LookResult::ok ? Copied::taken : Copied::failed;
  }
  const Held copy(handle);
  FileState state;
  const bool known = look_at(copy.get(), &state);
  if (fs.copy(from, copy.get())) return Copied::yes;
  if (known) remove_own(run.current.get(), run.temp, copy.get(), state);
  return Copied::failed;
}

// After a refusal the new text is its owner's alone again, back as
// "tmp.cmd" in a file that nobody else could have opened: the new file
// itself where it never was exposed, a private copy of it where it was, and
// nothing where "tmp.cmd" was taken meanwhile. The exposed file goes where
// it is still the run's own. What is not the run's own stays.
Reason give_back(Run& run, Reason reason) {
  const host::FileSystem& fs = host::fs();
  if (run.exposed) fs.make_private(run.fresh());
  if (run.written_left) {
    // Across file systems: the copy beside the command file goes, and the
    // written file has stayed "tmp.cmd".
    const Reason removed = remove_own(run.folder, run.hidden, run.copy.get(), run.mine);
    if (removed != Reason::proceed) return removed;
    run.fresh_at = Place::nowhere;
    return reason;
  }
  if (run.fresh_at == Place::temp) return reason;
  Seen beside = Seen::no;
  if (run.fresh_at == Place::hidden) beside = entry_is(run.folder, run.hidden, run.mine);
  if (beside == Seen::unknown) return Reason::not_known;
  if (beside == Seen::yes && !run.exposed) {
    switch (move_to_free_name(run.folder, run.hidden, run.current.get(), run.temp, run.written.get())) {
      case MoveResult::ok:
        run.fresh_at = Place::temp;
        return reason;
      case MoveResult::taken:
        return remove_own(run.folder, run.hidden, run.written.get(), run.mine) == Reason::proceed ? reason
                                                                                                 : Reason::not_undone;
      case MoveResult::across:
      case MoveResult::not_had:
      case MoveResult::failed:
      case MoveResult::changed:
        break;  // an append-only folder, for one, lets no name out
    }
  }
  // The text is copied from the run's own handle: the file under the
  // hidden name may be another's by now.
  const Copied copied = private_copy(run, run.written.get());
  if (copied == Copied::failed) return Reason::not_undone;
  if (beside == Seen::no) return reason;
  // A folder that lets no name go keeps the exposed file too, private now.
  const Reason removed = remove_own(run.folder, run.hidden, run.written.get(), run.mine);
  if (removed == Reason::not_known) return removed;
  if (removed == Reason::proceed) run.fresh_at = Place::nowhere;
  return reason;
}

// A new text that may not be on disk goes wherever the run put it.
Reason drop_new(Run& run) {
  Reason reason = Reason::flush_failed;
  if (run.written_left) {
    const Reason removed = remove_own(run.current.get(), run.temp, run.written.get(), run.temp_state);
    if (removed != Reason::proceed) reason = removed;
  }
  if (run.fresh_at == Place::hidden) {
    const Reason removed = remove_own(run.folder, run.hidden, run.fresh(), run.mine);
    if (removed != Reason::proceed) reason = removed;
  }
  return reason;
}

// Across file systems the written file, still "tmp.cmd", goes after the
// replace.
Reason remove_written(Run& run, Reason reason) {
  if (!run.written_left) return reason;
  const Reason removed = remove_own(run.current.get(), run.temp, run.written.get(), run.temp_state);
  if (removed != Reason::proceed) return removed;
  run.written_left = false;
  return reason;
}

}  // namespace

int exit_status(Reason reason) {
  switch (reason) {
    case Reason::replaced:
    case Reason::superseded:
      return 0;
    case Reason::folder_not_flushed:
    case Reason::flush_failed:
    case Reason::not_known:
    case Reason::not_undone:
      return -1;
    default:
      return 1;
  }
}

Reason replace(Held written, Held read, const char* temp, const char* name, const host::FileState& original) {
  Run run;
  run.written = std::move(written);
  run.read = std::move(read);
  run.temp = temp;
  run.original = original;
  Reason reason = hold_folders(run, name);
  if (reason == Reason::proceed) reason = look(run);
  if (reason == Reason::proceed) reason = move_beside(run);
  if (reason == Reason::proceed) reason = take_security(run);
  if (reason == Reason::proceed) reason = flush_new(run);
  // The wait for the folder comes first, so that the lease stays short.
  if (reason == Reason::proceed) reason = lock_folder(run);
  if (reason == Reason::proceed) reason = guard(run);
  if (reason == Reason::proceed) reason = put_in_place(run);
  end_guard(run);
  if (exit_status(reason) == 0) reason = remove_old(run, reason);
  if (reason == Reason::replaced) reason = follow_late(run);
  unlock_folder(run);
  if (reason == Reason::flush_failed) return drop_new(run);
  if (exit_status(reason) == 1) return give_back(run, reason);
  if (exit_status(reason) != 0) return reason;
  reason = remove_written(run, reason);
  if (host::fs().flush_folder(run.folder, run.fresh()) != 0 && exit_status(reason) == 0) return Reason::folder_not_flushed;
  return reason;
}

void discard(const Held& written, const char* temp) {
  Handle current = host::kNoHandle;
  if (host::fs().open_folder(".", &current) != OpenResult::ok) return;
  const Held folder(current);
  FileState state;
  if (look_at(written.get(), &state)) remove_own(folder.get(), temp, written.get(), state);
}

}  // namespace cmdmute
