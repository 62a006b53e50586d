// The host-free part of the kit.
#include "setup_kit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace testkit {

namespace fsys = std::filesystem;

Kit::Kit() : record_(dir_ / "record") {}

std::string Kit::processor(const std::string& name) const {
  const std::string target = dir_ / name;
  fsys::create_directories(fsys::path(target).parent_path());
  fsys::copy_file(FAKE_PROCESSOR, target, fsys::copy_options::overwrite_existing);
  fsys::permissions(target, fsys::perms::owner_all | fsys::perms::group_read | fsys::perms::group_exec |
                                fsys::perms::others_read | fsys::perms::others_exec);
  return target;
}

std::string Kit::mkdir(const std::string& name) const {
  const std::string target = dir_ / name;
  fsys::create_directories(target);
  fsys::permissions(target, fsys::perms::all);
  return target;
}

RunResult Kit::run(std::vector<std::string> env, const std::vector<std::string>& args, RunOptions options) const {
  env.insert(env.begin(), record_entry());
  options.env = env;
  options.cwd = dir_.path();
  return testkit::run(options.as_nobody ? runnable_copy(SETUP_BINARY, dir_) : SETUP_BINARY, args, options);
}

std::vector<Start> Kit::starts() const {
  std::vector<Start> found;
  if (!exists(record_)) return found;
  std::istringstream lines(read_file(record_));
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t blank = line.find(' ');
    const std::string kind = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (kind == "exe") found.push_back({value, "", {}, {}, {}, {}, {}});
    if (found.empty()) continue;
    if (kind == "line") found.back().line = value;
    if (kind == "arg") found.back().args.push_back(value);
    if (kind == "env") found.back().env.push_back(value);
    if (kind == "wenv") found.back().wide_env.push_back(value);
    if (kind == "ign") found.back().ignored.push_back(std::stoi(value));
    if (kind == "blk") found.back().blocked.push_back(std::stoi(value));
  }
  return found;
}

void Kit::expect_one_start(const std::string& exe, const std::vector<std::string>& args,
                           const std::string& what) const {
  const std::vector<Start> all = starts();
  ASSERT_EQ(all.size(), 1u) << what;
  EXPECT_TRUE(same_file_name(all[0].exe, exe)) << what << ": " << all[0].exe << " is not " << exe;
  EXPECT_EQ(all[0].args, args) << what;
  EXPECT_EQ(all[0].line, command_line_of(args)) << what;
}

std::vector<std::string> args_of(const std::string& name) { return {name, "/c", "install"}; }

}  // namespace testkit
