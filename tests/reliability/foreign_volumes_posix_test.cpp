// Whole runs on the file systems batch files are kept on besides the
// host's own: NTFS through ntfs-3g, FAT through fusefat, and the kernel's
// vfat where it has one, each a loop image of the test's own. FILE lies on
// the image; the current folder is FILE's (FILE named by its own name, or
// in full, which takes the folder's two names), or on the temp folder's
// file system. A plain run ends 0 with FILE rewritten; a run refused because
// another program holds FILE open for writing ends 1 with FILE as it was
// and the new text under tmp.cmd. Nothing else is left in either folder.
//
// Mounting needs root and the tools (tools/install-deps.sh fuse-images);
// the test skips without them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"
#include "processes.h"

namespace {

using testkit::contents;
using testkit::read_file;
using testkit::RunOptions;
using testkit::TempDir;
using testkit::write_file;

const char kText[] = "echo one\r\nKELVA START\r\n";
const char kRewritten[] = "echo one\r\nREM KELVA START\r\n";

struct Volume {
  const char* name;
  const char* tools;      // what must be there, as a shell test
  const char* make;       // %s: the image
  const char* mount;      // %1$s: the image, %2$s: the mount point
  bool kernel_vfat;       // needs the kernel's vfat
};

constexpr Volume kVolumes[] = {
    {"ntfs_3g", "command -v mkfs.ntfs && command -v ntfs-3g", "mkfs.ntfs -F -Q %s", "ntfs-3g %1$s %2$s", false},
    {"fusefat", "command -v mkfs.vfat && command -v fusefat", "mkfs.vfat %s", "fusefat -o rw+ %1$s %2$s", false},
    {"kernel_vfat", "command -v mkfs.vfat", "mkfs.vfat %s", "mount -t vfat -o loop %1$s %2$s", true},
};

bool sh(const std::string& command) { return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0; }

bool kernel_has(const std::string& file_system) {
  std::ifstream listed("/proc/filesystems");
  for (std::string line; std::getline(listed, line);) {
    if (line.size() > file_system.size() && line.compare(line.size() - file_system.size(), std::string::npos,
                                                         file_system) == 0 &&
        line[line.size() - file_system.size() - 1] == '\t') {
      return true;
    }
  }
  return false;
}

std::string formatted(const char* pattern, const std::string& a, const std::string& b = {}) {
  char command[1024];
  std::snprintf(command, sizeof command, pattern, a.c_str(), b.c_str());
  return command;
}

// An image mounted for the test's lifetime.
class Mounted {
 public:
  Mounted(const Volume& volume, const TempDir& base) : at_(base / "volume") {
    const std::string image = base / "image";
    mkdir(at_.c_str(), 0755);
    if (!sh("truncate -s 64M " + image) || !sh(formatted(volume.make, image))) {
      why_ = std::string("no image could be made: ") + formatted(volume.make, image);
      return;
    }
    mounted_ = sh(formatted(volume.mount, image, at_));
    if (!mounted_) why_ = "the image could not be mounted: " + formatted(volume.mount, image, at_);
  }
  ~Mounted() {
    if (mounted_ && !sh("umount " + at_)) sh("fusermount -uz " + at_);
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& at() const { return at_; }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string why_;
};

class ForeignVolume : public ::testing::TestWithParam<Volume> {};

TEST_P(ForeignVolume, PlainAndRefusedRuns) {
  const Volume& volume = GetParam();
  if (!testkit::is_root()) GTEST_SKIP() << "mounting an image needs root";
  if (volume.kernel_vfat && !kernel_has("vfat")) GTEST_SKIP() << "this kernel has no vfat";
  if (!volume.kernel_vfat && !kernel_has("fuse")) GTEST_SKIP() << "this kernel has no FUSE";
  if (!sh(volume.tools)) GTEST_SKIP() << "missing tools (tools/install-deps.sh fuse-images): " << volume.tools;
  TempDir base;
  const Mounted mounted(volume, base);
  if (!mounted.mounted()) GTEST_SKIP() << mounted.why();
  TempDir elsewhere;

  // Where: FILE's folder, by FILE's own name or its full one; or across,
  // with the current folder elsewhere ("across") or on the image and FILE
  // elsewhere ("from"), whose text is then copied from the image.
  for (const char* where : {"beside", "full", "across", "from"}) {
    const bool from = std::string(where) == "from";
    const bool across = std::string(where) == "across" || from;
    for (const bool refused : {false, true}) {
      const std::string what = std::string(where) + (refused ? ", refused" : ", plain");
      const std::string place = std::string("/") + where + (refused ? "-refused" : "-plain");
      const std::string folder = (from ? elsewhere.path() : mounted.at()) + place;
      const std::string image_folder = mounted.at() + place;
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
      if (from) {
        ASSERT_EQ(mkdir(image_folder.c_str(), 0755), 0) << image_folder;
      }
      const std::string file = folder + "/a.cmd";
      write_file(file, kText);
      const std::string current = from ? image_folder : across ? elsewhere.path() : folder;
      // Another program that holds FILE open for writing at the end.
      const int writer = refused ? open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
      RunOptions options;
      options.cwd = current;
      const std::string named = std::string(where) == "beside" ? "a.cmd" : file;
      const int status = testkit::run(CMDMUTE_BINARY, {named}, options).status;
      if (writer >= 0) close(writer);
      std::vector<std::string> left = {std::string("a.cmd=") + (refused ? kText : kRewritten)};
      if (refused) {
        EXPECT_EQ(status, 1) << what;
        EXPECT_EQ(read_file(current + "/tmp.cmd"), kRewritten) << what;
        if (!across) left.push_back(std::string("tmp.cmd=") + kRewritten);
      } else {
        EXPECT_EQ(status, 0) << what;
      }
      EXPECT_EQ(contents(folder), left) << what;
      if (across) {
        EXPECT_EQ(contents(current), refused ? std::vector<std::string>{std::string("tmp.cmd=") + kRewritten}
                                             : std::vector<std::string>{})
            << what;
        unlink((current + "/tmp.cmd").c_str());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, ForeignVolume, ::testing::ValuesIn(kVolumes),
                         [](const ::testing::TestParamInfo<Volume>& volume) { return std::string(volume.param.name); });

}  // namespace
