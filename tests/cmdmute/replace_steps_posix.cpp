// Stands in for the C library's file calls in the test program, for a run in
// the test process; each passes on to the real call, found with dlsym.
#include "replace_steps_posix.h"

#include "real_call_posix.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

namespace testkit {

namespace {

// Takes the place of the C library's file calls, so that the backend's calls land here first. Each
// reports its name to step(), which may run the test's action, and then goes on to the real
// function, unless renameat2 refuses its flags. The state below is shared and unlocked, so it
// serves one WatchReplaceSteps at a time.
ReplaceSteps g_steps;
bool g_armed = false;
// True while the action runs, so that its own file calls, which also come through here, are
// neither counted nor refused.
bool g_acting = false;
int g_count = 0;
std::vector<std::string> g_calls;

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Called first by each stand-in: counts the call, and acts where it is due.
void step(const char* name) {
  if (!g_armed || g_acting) return;
  g_calls.push_back(name);
  // The count is compared before it is raised: with act_at 2, the third call finds 2 and acts. The
  // count never matches -1, and the call's name is already in g_calls when the action runs.
  if (g_count++ == g_steps.act_at && g_steps.act != nullptr) {
    g_acting = true;
    g_steps.act();
    g_acting = false;
  }
}

// Does not look at g_armed: flags are refused for the watcher's whole life, even before arm().
bool refuse_flags(unsigned flags) { return (flags & g_steps.refused_flags) != 0 && !g_acting; }

}  // namespace

WatchReplaceSteps::WatchReplaceSteps(const ReplaceSteps& steps) {
  g_steps = steps;
  g_armed = false;
  g_count = 0;
  g_calls.clear();
}

// Leaves g_calls filled, so calls() can be read until the next watcher clears it.
WatchReplaceSteps::~WatchReplaceSteps() {
  g_armed = false;
  g_steps = ReplaceSteps{};
}

// Keeps the count: arming again after disarm() goes on from where it stopped.
void WatchReplaceSteps::arm(const char*) { g_armed = true; }
void WatchReplaceSteps::disarm(const char*) { g_armed = false; }
const std::vector<std::string>& WatchReplaceSteps::calls() { return g_calls; }

}  // namespace testkit

using testkit::step;

extern "C" {

int lstat(const char* name, struct stat* out) {
  step("lstat");
  // With 64-bit offsets or times, glibc's headers can bind this name to one of the other two, so
  // real_call gets all three.
  static const auto call = testkit::real_call<int (*)(const char*, struct stat*)>("lstat", "lstat64", "__lstat64_time64");
  return call(name, out);
}

int stat(const char* name, struct stat* out) {
  step("stat");
  static const auto call = testkit::real_call<int (*)(const char*, struct stat*)>("stat", "stat64", "__stat64_time64");
  return call(name, out);
}

int fstat(int fd, struct stat* out) {
  step("fstat");
  static const auto call = testkit::real_call<int (*)(int, struct stat*)>("fstat", "fstat64", "__fstat64_time64");
  return call(fd, out);
}

int rename(const char* from, const char* to) {
  step("rename");
  static const auto call = testkit::real<int (*)(const char*, const char*)>("rename");
  return call(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  step("renameat2");
  if (testkit::refuse_flags(flags)) {
    errno = EINVAL;
    return -1;
  }
  static const auto call = testkit::real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return call(from_dir, from, to_dir, to, flags);
}

int unlink(const char* name) {
  step("unlink");
  static const auto call = testkit::real<int (*)(const char*)>("unlink");
  return call(name);
}

int fsync(int fd) {
  step("fsync");
  static const auto call = testkit::real<int (*)(int)>("fsync");
  return call(fd);
}

int fchmod(int fd, mode_t mode) {
  step("fchmod");
  static const auto call = testkit::real<int (*)(int, mode_t)>("fchmod");
  return call(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  step("fchown");
  static const auto call = testkit::real<int (*)(int, uid_t, gid_t)>("fchown");
  return call(fd, owner, group);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  step("fgetxattr");
  static const auto call = testkit::real<ssize_t (*)(int, const char*, void*, size_t)>("fgetxattr");
  return call(fd, name, value, size);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  step("fsetxattr");
  static const auto call = testkit::real<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  return call(fd, name, value, size, flags);
}

}  // extern "C"
