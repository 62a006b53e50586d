// How the new text takes the command file's place: the steps in order, each
// answering with a reason, and the one table from reasons to exit statuses.
#pragma once

#include "held.h"
#include "host/host.h"

namespace cmdmute {

enum class Reason {
  proceed,             // a step went through: the next one follows
  replaced,            // the new text holds the command file's name
  superseded,          // another program saved over the name right after: its file stays
  folder_not_flushed,  // replaced, but the folder's entry may not be on disk
  bad_name,            // the name has no last part to replace
  folder_unopened,     // the command file's folder or the current one cannot be held
  not_plain,           // what was read is no plain file
  not_deletable,       // the ordinary delete would refuse the command file's entry
  changed,             // the entry is not the file that was read, as it was read
  security_unreadable,
  temp_not_ours,       // "tmp.cmd" is not the run's own file
  no_hidden_name,      // no free hidden name, or no random bytes for one
  move_failed,
  hidden_not_ours,     // the hidden name leads elsewhere
  copy_failed,
  security_not_set,
  writers,             // another program holds the command file open for writing
  exchange_failed,
  folder_busy,         // another run kept the command file's folder too long
  // The run's files stay where they stand, and the status says they may
  // not be where a refusal or a replace leaves them:
  flush_failed,  // the new text may not be on disk: it is removed
  not_known,     // a look at one of the run's files failed twice
  not_undone,    // a step back, or a removal, of the run's own failed
};

// The run's exit status for a reason: 0 replaced, -1 where the files may not
// stand as 0 or 1 says, 1 for every refusal.
int exit_status(Reason reason);

// Puts the file that `written` holds, made as `temp` in the current folder,
// in the place of `name`, which `read` holds as it was read (`original`).
// Both holds are the replace's from here on.
Reason replace(Held written, Held read, const char* temp, const char* name, const host::FileState& original);

// An incomplete `temp` goes, where the name still leads to `written`'s file.
void discard(const Held& written, const char* temp);

}  // namespace cmdmute
