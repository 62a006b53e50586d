// The replace, step by step. Every step acts in the two folders held at the
// start (the command file's and the current one), never on a full name
// again, so that a folder on the path swapped for a link meanwhile changes
// nothing outside the folder that was read. A file is removed or moved back
// only where its name was just seen to lead to a file the run holds.
#include "replace.h"

#include <cstring>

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
// its permissions, read once a run.
host::Security g_security;

bool same_file(const FileState& a, const FileState& b) { return a.device == b.device && a.id == b.id; }

// Is a file still the one that was read, as it was? Its size and write time
// say whether it was written; its status-change time also whether it was
// renamed or its permissions changed, which an exchange does to it as well.
bool unchanged(const FileState& now, const FileState& read, bool with_change_time) {
  return same_file(now, read) && now.size == read.size && now.modified == read.modified &&
         (!with_change_time || now.changed == read.changed);
}

// Does `name` in `folder` itself (not what a link there leads to) stand for
// `file`?
bool entry_is(Handle folder, const char* name, const FileState& file) {
  FileState now;
  return host::fs().look_in(folder, name, false, &now) == LookResult::ok && same_file(now, file);
}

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
  FileState temp_state;  // "tmp.cmd"'s file, as the writer holds it
  FileState mine;        // the new file, where it will take the name from
  char hidden[kHiddenNameSize] = {};
  bool link = false;     // the command file's entry is a link
  bool beside = false;   // the new file stands under the hidden name
  bool guarded = false;  // the guard is kept
  bool old_beside = false;  // the hidden name was just seen to lead to the old file

  Handle fresh() const { return copy.empty() ? written.get() : copy.get(); }
};

// Does `name` in the command file's folder lead to the file that was read,
// unchanged: the entry itself, or where the command file was a link, a link
// that leads to it?
bool leads_to_read(const Run& run, const char* name, bool with_change_time) {
  const host::FileSystem& fs = host::fs();
  FileState now;
  if (fs.look_in(run.folder, name, false, &now) != LookResult::ok) return false;
  if (run.link && (now.kind != FileKind::link || fs.look_in(run.folder, name, true, &now) != LookResult::ok)) {
    return false;
  }
  return unchanged(now, run.original, with_change_time);
}

bool guard_broken(const Run& run) { return run.guarded && host::fs().guard_broken(run.read.get()); }

void end_guard(Run& run) {
  if (run.guarded) host::fs().unguard(run.read.get());
  run.guarded = false;
}

// Moves `from` to `to` where `to` is free. Where the file system cannot
// refuse a taken name in the move itself, it is looked at first: only those
// who may change `to`'s folder could take it in between.
MoveResult move_to_free_name(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file) {
  const host::FileSystem& fs = host::fs();
  const MoveResult moved = fs.move_new(from_folder, from, to_folder, to, file);
  if (moved != MoveResult::not_had) return moved;
  FileState there;
  switch (fs.look_in(to_folder, to, false, &there)) {
    case LookResult::ok:
      return MoveResult::taken;
    case LookResult::missing:
      return fs.move_over(from_folder, from, to_folder, to, file, nullptr);
    case LookResult::failed:
      break;
  }
  return MoveResult::failed;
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
// the entry, and the file's permissions can be had.
Reason look(Run& run) {
  const host::FileSystem& fs = host::fs();
  if (run.original.kind != FileKind::plain) return Reason::not_plain;
  FileState entry;
  if (fs.look_in(run.folder, run.split.entry, false, &entry) != LookResult::ok) return Reason::changed;
  run.link = entry.kind == FileKind::link;
  if (!run.link && (entry.kind != FileKind::plain || entry.read_only)) return Reason::not_deletable;
  if (run.link && fs.look_in(run.folder, run.split.entry, true, &entry) != LookResult::ok) return Reason::changed;
  if (!unchanged(entry, run.original, true)) return Reason::changed;
  if (!fs.look_at(run.written.get(), &run.temp_state)) return Reason::temp_not_ours;
  run.mine = run.temp_state;
  if (!fs.read_security(run.read.get(), &g_security)) return Reason::security_unreadable;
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
    run.beside = true;
    if (!fs.look_at(run.copy.get(), &run.mine)) return Reason::copy_failed;
    if (!entry_is(run.folder, run.hidden, run.mine)) return Reason::hidden_not_ours;
    return fs.copy(run.written.get(), run.copy.get()) ? Reason::proceed : Reason::copy_failed;
  }
  return Reason::no_hidden_name;
}

// The new file moves beside the command file, under a hidden name, where
// only those who may change the command file's folder can reach it. It must
// then be the run's own: a "tmp.cmd" that another user swapped in, or a
// file put under the hidden name, stays where it is and is not the run's
// to move.
Reason move_beside(Run& run) {
  if (!entry_is(run.current.get(), run.temp, run.temp_state)) return Reason::temp_not_ours;
  for (int attempt = 0; attempt < kHiddenNameTries; ++attempt) {
    if (!hidden_name(run.hidden)) return Reason::no_hidden_name;
    switch (move_to_free_name(run.current.get(), run.temp, run.folder, run.hidden, run.written.get())) {
      case MoveResult::ok:
        if (!entry_is(run.folder, run.hidden, run.mine)) return Reason::hidden_not_ours;
        run.beside = true;
        return Reason::proceed;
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

// After the exchange the hidden name holds the old file: it must be the one
// that was read, unchanged (the exchange changed its status-change time),
// and the command file's name the new one. Where the old one changed, it
// gets its name back; a file saved over the name since then is put back
// in its place too.
Reason verify_exchange(Run& run) {
  const host::FileSystem& fs = host::fs();
  const bool placed = entry_is(run.folder, run.split.entry, run.mine);
  const bool was_read = leads_to_read(run, run.hidden, false) && !guard_broken(run);
  run.old_beside = was_read;
  if (placed && was_read) return Reason::replaced;
  // Another program has put a file of its own in the new one's place since
  // the exchange: its file stays, and what it replaced is gone as any
  // replaced file is.
  if (!placed) return was_read ? Reason::superseded : Reason::changed;
  if (fs.exchange(run.folder, run.hidden, run.split.entry) == MoveResult::ok &&
      !entry_is(run.folder, run.hidden, run.mine)) {
    fs.exchange(run.folder, run.hidden, run.split.entry);
  }
  return Reason::changed;
}

// Where the file system has no exchange: a last look, then the move over
// the name, and a change made between the two is lost. A host that cannot
// replace an open file lets the read hold go first.
Reason move_into_place(Run& run) {
  const host::FileSystem& fs = host::fs();
  if (!leads_to_read(run, run.split.entry, true) || guard_broken(run)) return Reason::changed;
  if (!fs.replaces_open_files) {
    end_guard(run);
    run.read.reset();
    fs.pause(25);
    if (!leads_to_read(run, run.split.entry, true)) return Reason::changed;
  }
  // The entry itself is what the move may replace: the file that was read,
  // or where the command file is a link, the link.
  FileState entry = run.original;
  if (run.link && fs.look_in(run.folder, run.split.entry, false, &entry) != LookResult::ok) return Reason::changed;
  const MoveResult moved = fs.move_over(run.folder, run.hidden, run.folder, run.split.entry, run.fresh(), &entry);
  if (moved == MoveResult::changed) return Reason::changed;
  return moved == MoveResult::ok ? Reason::replaced : Reason::move_failed;
}

Reason put_in_place(Run& run) {
  const MoveResult swapped = host::fs().exchange(run.folder, run.hidden, run.split.entry);
  if (swapped == MoveResult::not_had) return move_into_place(run);
  if (swapped != MoveResult::ok) return Reason::exchange_failed;
  return verify_exchange(run);
}

// The old file, under the hidden name since the exchange, goes: the look
// right before showed the name leading to it (where the command file was a
// link, the name is that link).
void remove_old(const Run& run) {
  if (run.old_beside) host::fs().remove_in(run.folder, run.hidden, run.link ? host::kNoHandle : run.read.get());
}

// `name` in `folder` goes where it leads to `file`, which `state` describes.
void remove_own(Handle folder, const char* name, Handle file, const FileState& state) {
  if (entry_is(folder, name, state)) host::fs().remove_in(folder, name, file);
}

// After a refusal the new text is its owner's alone again, back as "tmp.cmd"
// where that name is free; a copy goes, and so does the new file where
// "tmp.cmd" is taken. What is not the run's own stays.
void give_back(Run& run) {
  const host::FileSystem& fs = host::fs();
  if (!run.beside) return;
  fs.make_private(run.fresh());
  if (!run.copy.empty()) {
    // Looked at again: the look right after its creation may have failed.
    FileState copy;
    if (fs.look_at(run.copy.get(), &copy)) remove_own(run.folder, run.hidden, run.copy.get(), copy);
    return;
  }
  if (!entry_is(run.folder, run.hidden, run.mine)) return;
  if (move_to_free_name(run.folder, run.hidden, run.current.get(), run.temp, run.written.get()) != MoveResult::ok) {
    remove_own(run.folder, run.hidden, run.written.get(), run.mine);
  }
}

}  // namespace

int exit_status(Reason reason) {
  switch (reason) {
    case Reason::replaced:
    case Reason::superseded:
      return 0;
    case Reason::folder_not_flushed:
      return -1;
    default:
      return 1;
  }
}

Reason replace(Held written, Held read, const char* temp, const char* name, const host::FileState& original) {
  Run run;
  run.written = static_cast<Held&&>(written);
  run.read = static_cast<Held&&>(read);
  run.temp = temp;
  run.original = original;
  Reason reason = hold_folders(run, name);
  if (reason == Reason::proceed) reason = look(run);
  if (reason == Reason::proceed) reason = move_beside(run);
  if (reason == Reason::proceed) reason = take_security(run);
  if (reason == Reason::proceed) reason = flush_new(run);
  if (reason == Reason::proceed) reason = guard(run);
  if (reason == Reason::proceed) reason = put_in_place(run);
  if (exit_status(reason) == 0) remove_old(run);
  end_guard(run);
  if (exit_status(reason) != 0) {
    give_back(run);
    return reason;
  }
  if (!run.copy.empty()) remove_own(run.current.get(), run.temp, run.written.get(), run.temp_state);
  return host::fs().flush_folder(run.folder) == 0 ? reason : Reason::folder_not_flushed;
}

void discard(const Held& written, const char* temp) {
  Handle current = host::kNoHandle;
  if (host::fs().open_folder(".", &current) != OpenResult::ok) return;
  const Held folder(current);
  FileState state;
  if (host::fs().look_at(written.get(), &state)) remove_own(folder.get(), temp, written.get(), state);
}

}  // namespace cmdmute
