/*
 * Wraps the host's file system in a table whose entries track open handles, log calls and fail
 * where the plan says, and otherwise pass the work on to the host. The table holds plain
 * functions, which carry no object, so the plan, counters and logs are shared globals.
 * Constructing a FaultFileSystem resets them and installs the table, so two must not live at once.
 */
#include "fault_file_system.h"

namespace testkit {

namespace {

namespace host = cmdmute::host;

FaultPlan g_plan;
int g_writes = 0;
int g_reads = 0;
std::vector<std::size_t> g_write_sizes;
std::vector<std::string> g_calls;
// Handles opened through the table and not closed yet: the program's end
// closes them, as it closes every file still open.
std::vector<host::Handle> g_open;

void opened(host::OpenResult result, host::Handle file) {
  if (result == host::OpenResult::ok) g_open.push_back(file);
}

host::OpenResult tracked_open_read(const char* name, host::Handle* out) {
  const host::OpenResult result = host::native_file_system().open_read(name, out);
  opened(result, *out);
  return result;
}

host::OpenResult tracked_create_rw(const char* name, host::Handle* out) {
  const host::OpenResult result = host::native_file_system().create_rw(name, out);
  opened(result, *out);
  return result;
}

host::OpenResult tracked_create_new(const char* name, host::Handle* out) {
  const host::OpenResult result = host::native_file_system().create_new(name, out);
  opened(result, *out);
  return result;
}

// The plan's refusal covers handles open for reading only; a writer's hold still reaches the host.
// A hold is a handle to close in its own right, so it joins the open list.
host::Handle tracked_hold(host::Handle file) {
  if (g_plan.no_read_hold && file.access == host::Access::read) return host::kNoHandle;
  const host::Handle held = host::native_file_system().hold(file);
  if (held != host::kNoHandle) g_open.push_back(held);
  return held;
}

// Calls count from 0, so the default of -1 matches none, and 1 hits the second write. A short
// write of 10 bytes passes 9 to the host; one of 0 bytes can't be shortened and gives -1.
long faulty_write(host::Handle file, const void* buffer, std::size_t size) {
  const int call = g_writes++;
  g_write_sizes.push_back(size);
  if (call == g_plan.fail_write_call) {
    if (g_plan.short_write && size > 0) return host::native_file_system().write(file, buffer, size - 1);
    return -1;
  }
  return host::native_file_system().write(file, buffer, size);
}

long faulty_read(host::Handle file, void* buffer, std::size_t size) {
  if (g_plan.before_read != nullptr) g_plan.before_read(file);
  const int call = g_reads++;
  if (g_plan.fail_reads || call == g_plan.fail_read_call) return -1;
  return host::native_file_system().read(file, buffer, size);
}

// The file is really closed even when the plan reports -1, so a planned failure leaves no handle
// open.
int faulty_close(host::Handle file) {
  std::erase(g_open, file);
  const int result = host::native_file_system().close(file);
  return g_plan.fail_close ? -1 : result;
}

int faulty_replace(host::Handle written, host::Handle* read_held, const char* from, const char* to,
                   const host::FileState& original) {
  if (g_plan.before_replace != nullptr) g_plan.before_replace(to);
  g_calls.push_back(std::string("replace ") + to);
  // Copied first, since the host may reset the caller's hold to kNoHandle, and the old value is
  // then needed to find it in the list.
  const host::Handle held = *read_held;
  const int result = host::native_file_system().replace(written, read_held, from, to, original);
  // A hold the host let go of is closed already.
  if (held != host::kNoHandle && *read_held == host::kNoHandle) std::erase(g_open, held);
  if (g_plan.after_replace != nullptr) g_plan.after_replace(to);
  return result;
}

int faulty_flush_folder(const char* name) {
  g_calls.push_back(std::string("flush_folder ") + name);
  const int result = host::native_file_system().flush_folder(name);
  return g_plan.fail_flush_folder ? -1 : result;
}

host::FileSystem g_table;

}  // namespace

FaultFileSystem::FaultFileSystem(FaultPlan plan) {
  g_plan = plan;
  g_writes = 0;
  g_reads = 0;
  g_write_sizes.clear();
  g_calls.clear();
  g_open.clear();
  // A full copy, so that entries not replaced below go straight to the host.
  g_table = host::native_file_system();
  g_table.open_read = tracked_open_read;
  g_table.create_rw = tracked_create_rw;
  g_table.create_new = tracked_create_new;
  g_table.hold = tracked_hold;
  g_table.replace = faulty_replace;
  g_table.flush_folder = faulty_flush_folder;
  g_table.write = faulty_write;
  g_table.read = faulty_read;
  g_table.close = faulty_close;
  previous_ = host::use_file_system(&g_table);
}

FaultFileSystem::~FaultFileSystem() {
  // Calls the host directly, because faulty_close would erase from g_open while this loop walks
  // it.
  for (const host::Handle file : g_open) host::native_file_system().close(file);
  g_open.clear();
  host::use_file_system(previous_);
}

// Results stay readable after the object is gone, until the next one is constructed.
int FaultFileSystem::write_calls() { return g_writes; }
int FaultFileSystem::read_calls() { return g_reads; }
const std::vector<std::size_t>& FaultFileSystem::write_sizes() { return g_write_sizes; }
const std::vector<std::string>& FaultFileSystem::calls() { return g_calls; }

}  // namespace testkit
