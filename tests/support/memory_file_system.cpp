/*
 * Implements the host's file system table over the maps of a MemoryFiles, so that code calling the
 * host layer runs without a disk. UseMemoryFiles resets the shared state and installs the table,
 * and its destructor puts the former table back. Names lead to bytes in MemoryFiles::files and to
 * file numbers in g_ids, while a handle is an index into g_open, whose entry keeps the number and
 * not the name. Reads and writes go from handle to number to present name to bytes, so a handle
 * follows its file through moves and exchanges.
 */
#include "memory_file_system.h"

#include <cstring>

namespace testkit {

namespace {

namespace host = cmdmute::host;
using host::Handle;

// An opening: of a file, which it follows by its number whatever name it
// has, or of the one folder.
struct Open {
  // Files are numbered from 1, so 0 never matches one.
  unsigned long long id = 0;  // 0: the folder
  std::size_t position = 0;
  bool open = false;
};

// Not owned, and set only while a UseMemoryFiles lives. Nearly all functions below use it
// unchecked.
MemoryFiles* g_files = nullptr;
// Entries stay after close until the next reset, so a handle's index is never given to another
// opening meanwhile.
std::vector<Open> g_open;
// Each name's file number: a move takes it along.
std::map<std::string, unsigned long long> g_ids;
unsigned long long g_next_id = 1;
std::uint32_t g_random = 0;
std::uint32_t g_names = 0;  // the random bytes, the same in every run

// Numbers are given on first request, as a test may put files straight into the map. The first
// name asked for gets 1, the next 2, and asking again gives the same.
unsigned long long id_of(const std::string& name) {
  auto [it, added] = g_ids.try_emplace(name, 0);
  if (added) it->second = g_next_id++;
  return it->second;
}

// The name a file has now; empty once it has none.
std::string name_of(unsigned long long id) {
  for (const auto& [name, number] : g_ids) {
    // A number can outlast its file when the map is changed from outside, so the file itself must
    // be there too.
    if (number == id && g_files->files.count(name) != 0) return name;
  }
  return {};
}

Handle add(unsigned long long id, host::Access access) {
  g_open.push_back({id, 0, true});
  return Handle{static_cast<std::intptr_t>(g_open.size() - 1), access};
}

// at() throws for an index that was never handed out. A closed entry is still returned.
Open& opened(Handle file) { return g_open.at(static_cast<std::size_t>(file.value)); }

bool held(const std::string& name) {
  const auto it = g_ids.find(name);
  // A name without a number has not been opened, and looking it up through id_of would give it
  // one.
  if (it == g_ids.end()) return false;
  for (const Open& o : g_open) {
    if (o.open && o.id == it->second) return true;
  }
  return false;
}

void state_of(unsigned long long id, const std::string& name, host::FileState* out) {
  *out = host::FileState{};
  out->device = 1;
  out->id = id;
  // The size is read afresh each time, so two states of one file differ once it has grown.
  out->size = g_files->files[name].size();
  out->kind = g_files->devices ? host::FileKind::device : host::FileKind::plain;
}

host::OpenResult open_read(const char* name, Handle* out, host::FileState* state) {
  if (g_files->files.count(name) == 0) return host::OpenResult::not_found;
  const unsigned long long id = id_of(name);
  *out = add(id, host::Access::read);
  state_of(id, name, state);
  return host::OpenResult::ok;
}

host::OpenResult create_rw(const char* name, Handle* out) {
  // Only a file with an open handle is refused. One that merely exists is emptied and used again.
  if (held(name)) return host::OpenResult::refused;
  // A new file takes the old one's place: a handle on that one reaches
  // nothing of the new.
  g_files->files[name].clear();
  // Dropping the number makes id_of give a fresh one, so the file counts as a different one from
  // before.
  g_ids.erase(name);
  *out = add(id_of(name), host::Access::write);
  return host::OpenResult::ok;
}

host::OpenResult create_new(const char* name, Handle* out) {
  if (g_files->files.count(name) != 0) return host::OpenResult::refused;
  // The lookup alone creates the empty file.
  g_files->files[name];
  g_ids.erase(name);
  *out = add(id_of(name), host::Access::write);
  return host::OpenResult::ok;
}

long read(Handle file, void* buffer, std::size_t size) {
  Open& o = opened(file);
  const std::string& bytes = g_files->files[name_of(o.id)];
  // Logs what was asked for, before any shortening.
  g_files->read_sizes.push_back(size);
  std::size_t take = size;
  // A read of one byte cannot be made shorter without looking like the end of the file.
  if (g_files->read_seed != 0 && size > 1) {
    g_random = g_random * 1103515245u + 12345u;
    // Gives 1 to size bytes, never 0: for size 10, a remainder of 3 takes 4 bytes. The upper bits
    // are used because the low bits of such a generator repeat after a few steps. The same seed
    // gives the same lengths again.
    take = 1 + (g_random >> 16) % size;
  }
  // Near the end only the rest is given: with 5 bytes left, a take of 8 becomes 5. At the end it
  // is 0, which tells the caller that the file is finished.
  if (take > bytes.size() - o.position) take = bytes.size() - o.position;
  std::memcpy(buffer, bytes.data() + o.position, take);
  o.position += take;
  return static_cast<long>(take);
}

long write(Handle file, const void* buffer, std::size_t size) {
  Open& o = opened(file);
  // Writes go to the end of the file. The position serves reads only.
  g_files->files[name_of(o.id)].append(static_cast<const char*>(buffer), size);
  g_files->write_sizes.push_back(size);
  return static_cast<long>(size);
}

int close(Handle file) {
  opened(file).open = false;
  return 0;
}

int end_writing(Handle) { return 0; }

bool is_device(Handle) { return g_files->devices; }

bool exists(const char* name) { return g_files->files.count(name) != 0; }

bool look_at(Handle file, host::FileState* out) {
  const unsigned long long id = opened(file).id;
  const std::string name = name_of(id);
  // Fails for a file that was removed or replaced since it was opened, and for the folder, whose
  // number 0 belongs to no name.
  if (name.empty()) return false;
  state_of(id, name, out);
  return true;
}

// There is one folder, so its handle does not matter.
host::LookResult look_in(Handle, const char* name, bool, host::FileState* out) {
  if (g_files->files.count(name) == 0) return host::LookResult::missing;
  state_of(id_of(name), name, out);
  return host::LookResult::ok;
}

host::OpenResult open_folder(const char*, Handle* out) {
  *out = add(0, host::Access::folder);
  return host::OpenResult::ok;
}

// Moves a name and its file's number.
void rename(const std::string& from, const std::string& to) {
  g_files->files[to] = std::move(g_files->files[from]);
  g_files->files.erase(from);
  // A number that the target had is overwritten, so handles on the replaced file no longer find a
  // name.
  g_ids[to] = id_of(from);
  g_ids.erase(from);
}

// A null expected means that the target must be free. Otherwise the target must still be the file
// the caller saw, by number and size: if 5 bytes were expected and 6 are there, the answer is
// changed and nothing moves.
host::MoveResult move_over(Handle, const char* from, Handle, const char* to, Handle, const host::FileState* expected) {
  if (g_files->files.count(from) == 0) return host::MoveResult::failed;
  const bool there = g_files->files.count(to) != 0;
  if (expected == nullptr && there) return host::MoveResult::taken;
  if (expected != nullptr) {
    host::FileState now;
    if (!there) return host::MoveResult::changed;
    state_of(id_of(to), to, &now);
    if (now.id != expected->id || now.size != expected->size) return host::MoveResult::changed;
  }
  rename(from, to);
  return host::MoveResult::ok;
}

host::MoveResult move_new(Handle from_folder, const char* from, Handle to_folder, const char* to, Handle file) {
  return move_over(from_folder, from, to_folder, to, file, nullptr);
}

host::MoveResult exchange(Handle, const char* a, const char* b) {
  if (g_files->files.count(a) == 0 || g_files->files.count(b) == 0) return host::MoveResult::failed;
  std::swap(g_files->files[a], g_files->files[b]);
  // Numbers swap along with the bytes, so open handles keep their contents: a=1, b=2 becomes a=2,
  // b=1. The first number is saved because the next line overwrites it.
  const unsigned long long id = id_of(a);
  g_ids[a] = id_of(b);
  g_ids[b] = id;
  return host::MoveResult::ok;
}

int remove_in(Handle, const char* name, Handle) {
  // Without this a later file of the same name would inherit the number, and old handles would
  // reach it.
  g_ids.erase(name);
  return g_files->files.erase(name) == 1 ? 0 : -1;
}

host::OpenResult create_in(Handle, const char* name, Handle* out) { return create_new(name, out); }

bool copy(Handle from, Handle to) {
  // Taken as a copy, so appending stays correct even if both handles lead to one file. The whole
  // file is copied whatever the read position, and the size logs stay as they were.
  const std::string text = g_files->files[name_of(opened(from).id)];
  g_files->files[name_of(opened(to).id)] += text;
  return true;
}

bool read_security(Handle, host::Security* out) {
  out->size = 0;
  return true;
}

bool write_security(Handle, const host::Security&) { return true; }
// The calls from here to unlock_folder have no effect, as the map knows neither permissions nor
// locks nor a disk to flush to.
int make_private(Handle) { return 0; }
int flush(Handle) { return 0; }
int flush_folder(Handle, Handle) { return 0; }
host::GuardResult guard(Handle) { return host::GuardResult::none; }
bool guard_broken(Handle) { return false; }
void unguard(Handle) {}
host::GuardResult lock_folder(Handle) { return host::GuardResult::none; }
void unlock_folder(Handle) {}

bool random_bytes(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (std::size_t i = 0; i < size; ++i) {
    // Separate from g_random, so the read seed does not alter these bytes. From the reset value 0
    // the first two are 0 and 220.
    g_names = g_names * 1103515245u + 12345u;
    bytes[i] = static_cast<unsigned char>(g_names >> 16);
  }
  return true;
}

void pause(unsigned) {}

// Every name lies in one folder, "/fuzz".
std::size_t full_path_length(const char* name, std::size_t limit) {
  const std::size_t length = std::strlen("/fuzz/") + std::strlen(name);
  // The limit must leave room for the ending zero: the name a gives 7 characters, which fit a
  // limit of 8, while a limit of 7 gives 0.
  return length < limit ? length : 0;
}

bool raise_open_limit(int) { return false; }

// Designated initialisers must keep the order in which the struct declares its members.
const host::FileSystem kMemory = {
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
    .replaces_open_files = true,
    .drive_names = false,
};

}  // namespace

// The caller's files must outlive this object. The state is shared, so only one may live at a
// time: the end of an inner one would leave the outer without files.
UseMemoryFiles::UseMemoryFiles(MemoryFiles& files) {
  g_files = &files;
  // Handles, numbers and both generators start afresh, so equal files and seed give an equal run.
  g_open.clear();
  g_ids.clear();
  g_next_id = 1;
  g_random = files.read_seed;
  g_names = 0;
  previous_ = host::use_file_system(&kMemory);
}

UseMemoryFiles::~UseMemoryFiles() {
  // The former table returns first, so that no call through the host layer meets the null g_files.
  host::use_file_system(previous_);
  g_files = nullptr;
  g_open.clear();
  g_ids.clear();
}

}  // namespace testkit
