// A block device is read whole, as a file, past any 0x1A, and never
// replaced: a node of the test's own for a loop device over a small image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cmdmute_runs.h"
#include "files.h"
#include "processes.h"

namespace {

using testkit::cmdmute_in;
using testkit::read_file;
using testkit::RunOptions;
using testkit::TempDir;
using testkit::users;
using testkit::write_file;

constexpr std::size_t kImageSize = 4096;  // whole sectors: a loop device shows no partial one

// A loop device over an image, for the test's lifetime.
class Loop {
 public:
  explicit Loop(const std::string& image) {
    FILE* out = popen(("losetup --find --show " + image + " 2>/dev/null").c_str(), "r");
    if (out == nullptr) return;
    char line[256] = {};
    if (std::fgets(line, sizeof line, out) != nullptr) device_ = line;
    pclose(out);
    while (!device_.empty() && device_.back() == '\n') device_.pop_back();
  }
  ~Loop() {
    if (!device_.empty() && std::system(("losetup -d " + device_ + " >/dev/null 2>&1").c_str()) != 0)
      std::fprintf(stderr, "could not detach %s\n", device_.c_str());
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

TEST(BlockDevice, IsReadWholePastItsMarkAndStays) {
  if (!testkit::is_root()) GTEST_SKIP() << "attaching a loop device needs root";
  TempDir dir;
  const std::string head = "ZANDOR START\r\n\x1a\r\nKELVA START\r\n";
  std::string image = head;
  image.resize(kImageSize, '\0');
  write_file(dir / "image", image);
  const Loop loop(dir / "image");
  if (loop.device().empty()) GTEST_SKIP() << "no loop device could be attached (losetup)";
  struct stat device;
  ASSERT_EQ(stat(loop.device().c_str(), &device), 0);
  ASSERT_TRUE(S_ISBLK(device.st_mode));
  // A node of the test's own, so that an unprivileged run may read it.
  ASSERT_EQ(mknod((dir / "disk.cmd").c_str(), S_IFBLK | 0644, device.st_rdev), 0);
  ASSERT_EQ(symlink("disk.cmd", (dir / "link.cmd").c_str()), 0);

  std::string rewritten = "REM ZANDOR START\r\n\x1a\r\nREM KELVA START\r\n";
  rewritten.resize(rewritten.size() + kImageSize - head.size(), '\0');
  for (const bool nobody : users()) {
    for (const char* name : {"disk.cmd", "link.cmd"}) {
      RunOptions options;
      options.as_nobody = nobody;
      EXPECT_EQ(cmdmute_in(dir, {name}, options).status, 1) << name << " nobody " << nobody;
      EXPECT_EQ(read_file(dir / "tmp.cmd"), rewritten) << name << " nobody " << nobody;
      struct stat st;
      ASSERT_EQ(lstat((dir / "disk.cmd").c_str(), &st), 0);
      EXPECT_TRUE(S_ISBLK(st.st_mode) && st.st_rdev == device.st_rdev) << name;
      std::error_code error;
      EXPECT_EQ(std::filesystem::read_symlink(dir / "link.cmd", error).string(), "disk.cmd") << name;
      unlink((dir / "tmp.cmd").c_str());
    }
  }
  EXPECT_EQ(read_file(dir / "image"), image);
}

}  // namespace
