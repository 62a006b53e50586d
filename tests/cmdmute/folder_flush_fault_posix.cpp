// Starts a program whose flushes of a folder fail at the system call:
//   folder_flush_fault MODE PROGRAM [ARGUMENT...]
// MODE "folders": fsync and fdatasync of a folder's descriptor fail with
// EIO; "none": every flush goes through. A seccomp filter in the started
// program hands each such call to this one, which looks at what the
// descriptor stands for and answers. Ends with the program's exit status,
// after one line on standard error: "folder flushes: N, refused: R"; with
// 125 and the reason where the kernel lets no filter hand calls over.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

int unsupported(const char* what) {
  std::fprintf(stderr, "folder_flush_fault: %s: %s\n", what, std::strerror(errno));
  return 125;
}

bool is_folder(pid_t pid, unsigned long long fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/fd/%llu", static_cast<int>(pid), fd);
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "folders") != 0 && std::strcmp(argv[1], "none") != 0)) {
    std::fprintf(stderr, "usage: folder_flush_fault folders|none PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const bool refuse = std::strcmp(argv[1], "folders") == 0;
  // Installed here, before the fork, so that the program has it from its
  // first instruction on; this process makes neither call.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fdatasync, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return unsupported("no_new_privs");
  const int listener =
      static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
  if (listener < 0) return unsupported("seccomp listener");
  struct seccomp_notif_sizes sizes = {};
  if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return unsupported("seccomp sizes");
  // The kernel's structures may be larger than this header's.
  alignas(8) static unsigned char request_space[4096];
  alignas(8) static unsigned char response_space[4096];
  if (sizes.seccomp_notif > sizeof request_space || sizes.seccomp_notif_resp > sizeof response_space) {
    errno = EOVERFLOW;
    return unsupported("seccomp sizes");
  }

  const pid_t child = fork();
  if (child < 0) return unsupported("fork");
  if (child == 0) {
    close(listener);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int folders = 0;
  int refused = 0;
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    struct pollfd ready = {listener, POLLIN, 0};
    if (poll(&ready, 1, 20) <= 0 || (ready.revents & POLLIN) == 0) continue;
    std::memset(request_space, 0, sizes.seccomp_notif);
    auto* request = reinterpret_cast<struct seccomp_notif*>(request_space);
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) continue;  // the caller is gone
    std::memset(response_space, 0, sizes.seccomp_notif_resp);
    auto* response = reinterpret_cast<struct seccomp_notif_resp*>(response_space);
    response->id = request->id;
    const bool folder = is_folder(static_cast<pid_t>(request->pid), request->data.args[0]);
    folders += folder ? 1 : 0;
    if (folder && refuse) {
      response->error = -EIO;
      ++refused;
    } else {
      response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);
  }
  std::fprintf(stderr, "folder flushes: %d, refused: %d\n", folders, refused);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
