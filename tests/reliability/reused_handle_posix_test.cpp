// Another user who gets a handle on, or a link to, a file of a run of
// root's, and later sees it become root's tmp.cmd, learns nothing of
// root's next text. User 65534 owns a folder of its own; root runs in a
// shared sticky folder, then on a secret file of root's alone:
//  - a FILE that root's run created in the user's folder, opened by the
//    user and moved into the shared folder as tmp.cmd;
//  - the new file of a run of root's on the user's file, refused because
//    the user holds that file open for writing: opened by the user while
//    it stood beside FILE with FILE's owner, or hard-linked (and opened
//    through the link) into the folder where root's next run takes place,
//    as tmp.cmd.
// Unslowed runs; none of the user's handles or links may show the secret.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "processes.h"

namespace {

using testkit::RunOptions;
using testkit::TempDir;
using testkit::write_file;

constexpr uid_t kOther = 65534;
constexpr gid_t kOtherGroup = 65534;
const char kSecretMark[] = "root's secret";

std::string secret_text() {
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) {
    text.append("echo ").append(kSecretMark).append(" ").append(std::to_string(i)).append("\r\nHALD START\r\n");
  }
  return text;
}

int rounds(int usual) {
  const char* set = std::getenv("CMDMUTE_HANDLE_ROUNDS");
  return set != nullptr && std::atoi(set) > 0 ? std::atoi(set) : usual;
}

// The other user, in a process of its own that the test talks to through
// two pipes: a byte from the test says "act", a byte back says "done".
class Other {
 public:
  template <typename Act>
  explicit Other(Act act) {
    int to[2];
    int from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return;
    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      close(to[1]);
      close(from[0]);
      if (setgroups(0, nullptr) != 0 || setgid(kOtherGroup) != 0 || setuid(kOther) != 0) _exit(1);
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != test) _exit(1);
      act(to[0], from[1]);
      _exit(0);
    }
    close(to[0]);
    close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~Other() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Other(const Other&) = delete;
  Other& operator=(const Other&) = delete;
  // Tells it to go on and waits for its answer: the byte it sends.
  char step() {
    char byte = 'g';
    if (write(to_, &byte, 1) != 1 || read(from_, &byte, 1) != 1) return 'x';
    return byte;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

char wait_for_test(int from_test) {
  char byte = 0;
  return read(from_test, &byte, 1) == 1 ? byte : 'x';
}
void tell_test(int to_test, char byte) {
  if (write(to_test, &byte, 1) != 1) _exit(3);
}

// Does anything the other user holds or named show the secret?
bool shows_secret(const std::vector<int>& handles, const std::vector<std::string>& links) {
  static char buffer[1 << 18];
  const auto has = [](int fd) {
    const ssize_t got = pread(fd, buffer, sizeof buffer - 1, 0);
    if (got <= 0) return false;
    buffer[got] = 0;
    return std::strstr(buffer, kSecretMark) != nullptr;
  };
  for (const int fd : handles) {
    if (has(fd)) return true;
  }
  for (const auto& link : links) {
    const int fd = open(link.c_str(), O_RDONLY | O_CLOEXEC);
    const bool seen = fd >= 0 && has(fd);
    if (fd >= 0) close(fd);
    if (seen) return true;
  }
  return false;
}

struct Place {
  std::string shared;   // root's current folder, sticky, everybody's
  std::string shared2;  // another such folder
  std::string theirs;   // the other user's folder
  std::string secret;   // root's own file
};

bool make_place(const TempDir& base, Place* place) {
  place->shared = base / "shared";
  place->shared2 = base / "shared2";
  place->theirs = base / "theirs";
  const std::string vault = base / "vault";
  place->secret = vault + "/secret.cmd";
  for (const auto& [folder, mode] : {std::pair{place->shared, 01777}, std::pair{place->shared2, 01777},
                                     std::pair{place->theirs, 0755}, std::pair{vault, 0700}}) {
    if (mkdir(folder.c_str(), 0700) != 0 || chmod(folder.c_str(), static_cast<mode_t>(mode)) != 0) return false;
  }
  return chown(place->theirs.c_str(), kOther, kOtherGroup) == 0;
}

void put_secret(const Place& place) {
  write_file(place.secret, secret_text());
  chmod(place.secret.c_str(), 0600);
}

void clear(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.' || (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
}

int run_in(const std::string& folder, const std::string& file) {
  RunOptions options;
  options.cwd = folder;
  return testkit::run(CMDMUTE_BINARY, {file}, options).status;
}

class ReusedHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::is_root()) GTEST_SKIP() << "runs as root against another user: needs root";
    ASSERT_TRUE(make_place(base_, &place_));
    Other probe([&](int from_test, int to_test) {
      wait_for_test(from_test);
      const std::string name = place_.theirs + "/probe";
      tell_test(to_test, mkdir(name.c_str(), 0755) == 0 && rmdir(name.c_str()) == 0 ? 'y' : 'n');
    });
    if (probe.step() != 'y') GTEST_SKIP() << "a process of user " << kOther << " cannot work in the temp folder here";
  }
  TempDir base_;
  Place place_;
};

// Root's run creates a missing FILE in the user's folder; the user opens
// it and moves it into the shared folder as tmp.cmd before root's next run
// there.
// Off until every text of a run goes into a file born in the run.
TEST_F(ReusedHandle, ACreatedFileMovedInAsTmpCmd) {
  const int count = rounds(10);
  int exposed = 0;
  for (int round = 0; round < count; ++round) {
    put_secret(place_);
    const std::string file = place_.theirs + "/new.cmd";
    Other other([&](int from_test, int to_test) {
      wait_for_test(from_test);
      std::vector<int> handles;
      const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
      handles.push_back(fd >= 0 ? fd : open(file.c_str(), O_RDONLY | O_CLOEXEC));
      const bool moved = rename(file.c_str(), (place_.shared + "/tmp.cmd").c_str()) == 0;
      tell_test(to_test, moved && handles[0] >= 0 ? 'm' : 'n');
      wait_for_test(from_test);
      tell_test(to_test, shows_secret(handles, {}) ? 's' : 'c');
    });
    run_in(place_.shared, file);
    ASSERT_EQ(other.step(), 'm') << "round " << round << ": the user could not take the created file";
    const int status = run_in(place_.shared, place_.secret);
    if (other.step() == 's') {
      ++exposed;
      ADD_FAILURE() << "round " << round << ": the user read root's secret through its handle (status " << status << ")";
    }
    clear(place_.shared);
    clear(place_.theirs);
  }
  EXPECT_EQ(exposed, 0);
}

// The user holds its FILE open for writing, so that root's run on it is
// refused, and meanwhile opens (or links) whatever new file stands beside
// FILE. Root's next run, on the secret, follows in the folder where the
// refused run's text came back as tmp.cmd, or where the link was put.
class ReusedHandleRefused : public ReusedHandle, public ::testing::WithParamInterface<bool> {};

// Off until every text of a run goes into a file born in the run.
TEST_P(ReusedHandleRefused, TheNewFileOfARefusedRun) {
  const bool linked = GetParam();
  const int count = rounds(50);
  int exposed = 0;
  std::map<int, int> statuses;
  const std::string file = place_.theirs + "/their.cmd";
  for (int round = 0; round < count; ++round) {
    put_secret(place_);
    Other other([&](int from_test, int to_test) {
      const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || write(fd, "echo theirs\r\nHALD START\r\n", 25) != 25) _exit(2);
      fchmod(fd, 0644);
      wait_for_test(from_test);
      tell_test(to_test, 'r');
      // Until the test says the run has ended: every new name in the
      // folder is opened, or linked into the second shared folder.
      std::vector<int> handles;
      std::vector<std::string> links;
      const int from = from_test;
      fcntl(from, F_SETFL, O_NONBLOCK);
      char byte;
      while (read(from, &byte, 1) != 1) {
        DIR* dir = opendir(place_.theirs.c_str());
        if (dir == nullptr) continue;
        while (const dirent* entry = readdir(dir)) {
          if (std::strncmp(entry->d_name, ".cmdmute-", 9) != 0) continue;
          if (linked) {
            const std::string to = place_.shared2 + "/tmp.cmd";
            if (linkat(dirfd(dir), entry->d_name, AT_FDCWD, to.c_str(), 0) != 0) continue;
            links.push_back(to);
            const int opened = open(to.c_str(), O_RDWR | O_CLOEXEC);
            if (opened >= 0) handles.push_back(opened);
          } else {
            int opened = openat(dirfd(dir), entry->d_name, O_RDWR | O_CLOEXEC);
            if (opened < 0) opened = openat(dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC);
            if (opened >= 0) handles.push_back(opened);
          }
        }
        closedir(dir);
      }
      fcntl(from, F_SETFL, 0);
      tell_test(to_test, handles.empty() && links.empty() ? '0' : '1');
      wait_for_test(from_test);
      tell_test(to_test, shows_secret(handles, links) ? 's' : 'c');
    });
    ASSERT_EQ(other.step(), 'r');
    ++statuses[run_in(place_.shared, file)];
    const char took = other.step();
    const int status = run_in(linked ? place_.shared2 : place_.shared, place_.secret);
    if (other.step() == 's') {
      ++exposed;
      ADD_FAILURE() << "round " << round << ": the user read root's secret through a "
                    << (linked ? "link" : "handle") << " (status " << status << ", took " << took << ")";
    }
    clear(place_.shared);
    clear(place_.shared2);
    clear(place_.theirs);
  }
  std::string summary = std::to_string(count) + " rounds, " + std::to_string(exposed) + " exposed; refused runs:";
  for (const auto& [status, times] : statuses) summary += " status " + std::to_string(status) + ": " + std::to_string(times) + ";";
  std::printf("%s: %s\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(), summary.c_str());
  EXPECT_EQ(exposed, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReusedHandleRefused, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& linked) {
                           return std::string(linked.param ? "hard_linked" : "opened");
                         });

}  // namespace
