/*
 * Serves the host file calls from strings held in a MemoryFiles, so that fuzz runs need no disk.
 * UseMemoryFiles points g_files at the caller's set and installs the kMemory table; its destructor
 * puts the former table back. A handle's value is an index into g_open, where closing only marks
 * an entry, so no index is reused until the next set-up or teardown empties the list.
 */
#include "memory_file_system.h"

#include <cstring>

namespace fuzzkit {

namespace {

namespace host = cmdmute::host;

struct Open {
  std::string name;
  std::size_t position = 0;
  bool writer = false;
  bool open = false;
};

MemoryFiles* g_files = nullptr;
std::vector<Open> g_open;
std::uint32_t g_random = 0;

host::Handle add(const std::string& name, bool writer) {
  g_open.push_back({name, 0, writer, true});
  return host::Handle{static_cast<std::intptr_t>(g_open.size() - 1), writer ? host::Access::write : host::Access::read};
}

Open& opened(host::Handle file) { return g_open.at(static_cast<std::size_t>(file.value)); }

// Only entries not yet closed count, readers included, so create_rw refuses to empty a file that
// is still being read.
bool held(const std::string& name) {
  for (const Open& o : g_open) {
    if (o.open && o.name == name) return true;
  }
  return false;
}

host::OpenResult open_read(const char* name, host::Handle* out) {
  if (g_files->files.count(name) == 0) return host::OpenResult::not_found;
  *out = add(name, false);
  return host::OpenResult::ok;
}

host::OpenResult create_rw(const char* name, host::Handle* out) {
  if (held(name)) return host::OpenResult::refused;
  g_files->files[name].clear();
  *out = add(name, true);
  return host::OpenResult::ok;
}

host::OpenResult create_new(const char* name, host::Handle* out) {
  if (g_files->files.count(name) != 0) return host::OpenResult::refused;
  g_files->files[name];
  *out = add(name, true);
  return host::OpenResult::ok;
}

long read(host::Handle file, void* buffer, std::size_t size) {
  Open& o = opened(file);
  const std::string& bytes = g_files->files[o.name];
  // Logs the size asked for, not the amount delivered, so two readings can be compared by their
  // requests.
  g_files->read_sizes.push_back(size);
  std::size_t take = size;
  if (g_files->read_seed != 0 && size > 1) {
    g_random = g_random * 1103515245u + 12345u;
    // Gives 1 to size bytes, never 0, because a return of 0 means the end of the file. With size 8
    // and a shifted draw of 21, take is 1 + 21 % 8 = 6; if only 4 bytes are left, the check below
    // cuts it to 4.
    take = 1 + (g_random >> 16) % size;
  }
  if (take > bytes.size() - o.position) take = bytes.size() - o.position;
  std::memcpy(buffer, bytes.data() + o.position, take);
  o.position += take;
  return static_cast<long>(take);
}

long write(host::Handle file, const void* buffer, std::size_t size) {
  Open& o = opened(file);
  g_files->files[o.name].append(static_cast<const char*>(buffer), size);
  g_files->write_sizes.push_back(size);
  return static_cast<long>(size);
}

int sync(host::Handle) { return 0; }

int close(host::Handle file) {
  opened(file).open = false;
  return 0;
}

// The second entry under the same name keeps held() true after the first handle is closed.
host::Handle hold(host::Handle file) { return add(opened(file).name, true); }

bool is_device(host::Handle) { return g_files->devices; }

bool exists(const char* name) { return g_files->files.count(name) != 0; }

int remove(const char* name) { return g_files->files.erase(name) == 1 ? 0 : -1; }

bool describe(host::Handle, host::FileState* out) {
  *out = host::FileState{};
  return true;
}

int replace(host::Handle, host::Handle*, const char* from, const char* to, const host::FileState&) {
  auto it = g_files->files.find(from);
  if (it == g_files->files.end()) return -1;
  g_files->files[to] = it->second;
  g_files->files.erase(from);
  return 0;
}

int flush_folder(const char*) { return 0; }

// Every name lies in one folder, "/fuzz".
std::size_t full_path_length(const char* name, std::size_t limit) {
  const std::size_t length = std::strlen("/fuzz/") + std::strlen(name);
  // A result of 0 means the path does not fit: "a.cmd" gives 6 + 5 = 11, returned for a limit of
  // 12 but not for 11.
  return length < limit ? length : 0;
}

bool raise_open_limit(int) { return false; }

const host::FileSystem kMemory = {
    .open_read = open_read,
    .create_rw = create_rw,
    .create_new = create_new,
    .read = read,
    .write = write,
    .sync = sync,
    .close = close,
    .hold = hold,
    .describe = describe,
    .is_device = is_device,
    .exists = exists,
    .remove = remove,
    .replace = replace,
    .flush_folder = flush_folder,
    .full_path_length = full_path_length,
    .raise_open_limit = raise_open_limit,
};

}  // namespace

UseMemoryFiles::UseMemoryFiles(MemoryFiles& files) {
  g_files = &files;
  g_open.clear();
  // Restarting from the seed repeats the same short reads on each set-up.
  g_random = files.read_seed;
  previous_ = host::use_file_system(&kMemory);
}

UseMemoryFiles::~UseMemoryFiles() {
  host::use_file_system(previous_);
  g_files = nullptr;
  g_open.clear();
}

}  // namespace fuzzkit
