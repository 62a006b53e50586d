// Every numbered call of a whole run failing, with each answer it can give,
// once and from then on, with the command file beside the current folder,
// in another one, and in another one on another file system: whatever
// fails, what stays on disk is what the status says of it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "files.h"
#include "run_in_process.h"

namespace {

namespace host = cmdmute::host;
using testkit::Fail;
using testkit::FaultFileSystem;
using testkit::FaultPlan;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

const std::string kOld = "echo one\r\nKELVA START\r\necho two\r\n";
const std::string kNew = "echo one\r\nREM KELVA START\r\necho two\r\n";

// A file's permissions as the host's own backend reads them.
std::string security_of(const std::string& path) {
  static host::Security security;
  const host::FileSystem& native = host::native_file_system();
  host::Handle file = host::kNoHandle;
  host::FileState state;
  if (native.open_read(path.c_str(), &file, &state) != host::OpenResult::ok) return "(cannot open)";
  std::memset(security.bytes, 0, sizeof security.bytes);
  security.size = 0;
  const bool read = native.read_security(file, &security);
  native.close(file);
  return read ? std::string(reinterpret_cast<const char*>(security.bytes), security.size) : "(cannot read)";
}

// The answers a call can give when it fails.
std::vector<Fail> answers(const std::string& record) {
  const std::string name = record.substr(0, record.find(' '));
  if (name == "move_new") return {Fail::failed, Fail::not_had, Fail::across, Fail::taken};
  if (name == "move_over") return {Fail::failed, Fail::across, Fail::taken, Fail::changed};
  if (name == "exchange") return {Fail::failed, Fail::not_had};
  // None, and somebody writes, or another run holds the folder.
  if (name == "guard" || name == "lock_folder") return {Fail::failed, Fail::taken};
  return {Fail::failed};
}

const char* answer_name(Fail how) {
  switch (how) {
    case Fail::failed:
      return "failed";
    case Fail::not_had:
      return "not had";
    case Fail::across:
      return "across";
    case Fail::taken:
      return "taken";
    case Fail::changed:
      return "changed";
  }
  return "?";
}

struct Layout {
  const char* what;
  const char* folder;  // the command file's, under the current one; "" for the current one itself
  bool across;
};

// A move to "tmp.cmd" made to answer that the name is taken drops the new
// text, as a real taker would.
bool told_taken(const std::vector<std::string>& calls, const FaultPlan& plan) {
  if (plan.fail_as != Fail::taken) return false;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const int at = static_cast<int>(i);
    const bool failed = at == plan.fail_at || (plan.fail_onward && at > plan.fail_at);
    if (failed && (calls[i] == "move_new tmp.cmd" || calls[i] == "move_over tmp.cmd")) return true;
  }
  return false;
}

// A removal of the hidden name that failed after the text came back as
// "tmp.cmd" leaves the new text there too.
bool removal_failed(const std::vector<std::string>& calls, const FaultPlan& plan) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const int at = static_cast<int>(i);
    const bool failed = at == plan.fail_at || (plan.fail_onward && at > plan.fail_at);
    if (failed && calls[i].rfind("remove_in .cmdmute-", 0) == 0) return true;
  }
  return false;
}

TEST(FaultSweep, WhatStaysIsWhatTheStatusSays) {
  for (const Layout& layout : {Layout{"beside", "", false}, Layout{"another folder", "d", false},
                               Layout{"another file system", "d", true}}) {
    std::vector<std::string> calls;
    {
      // The calls of a run without faults.
      TempDir dir;
      testkit::ChangeDir inside(dir.path());
      const std::string file = *layout.folder == '\0' ? "a.cmd" : std::string(layout.folder) + "/a.cmd";
      if (*layout.folder != '\0') std::filesystem::create_directory(layout.folder);
      write_file(file, kOld);
      FaultPlan plan;
      plan.across = layout.across;
      FaultFileSystem counting(plan);
      ASSERT_EQ(testkit::run_in_process(file.c_str()), 0) << layout.what;
      calls = FaultFileSystem::calls();
      ASSERT_EQ(read_file(file), kNew) << layout.what;
    }
    for (const bool onward : {false, true}) {
      for (std::size_t at = 0; at < calls.size(); ++at) {
        for (const Fail how : answers(calls[at])) {
          TempDir dir;
          testkit::ChangeDir inside(dir.path());
          const std::string folder = *layout.folder == '\0' ? "." : layout.folder;
          const std::string file = folder + "/a.cmd";
          if (folder != ".") std::filesystem::create_directory(folder);
          write_file(file, kOld);
          const std::string security = security_of(file);
          FaultPlan plan;
          plan.across = layout.across;
          plan.fail_at = static_cast<int>(at);
          plan.fail_as = how;
          plan.fail_onward = onward;
          int status = 0;
          std::vector<std::string> made;
          {
            FaultFileSystem faulty(plan);
            status = testkit::run_in_process(file.c_str());
            made = FaultFileSystem::calls();
          }
          const std::string where = std::string(layout.what) + ", call " + std::to_string(at) + " (" + calls[at] +
                                    ") " + answer_name(how) + (onward ? " from then on" : " once") + ", status " +
                                    std::to_string(status);
          ASSERT_TRUE(status == 0 || status == 1 || status == -1 || status == 24) << where;
          const std::string text = read_file(file);
          ASSERT_TRUE(text == kOld || text == kNew) << where;
          EXPECT_EQ(text, status == 0 ? kNew : status == -1 ? text : kOld) << where;
          EXPECT_EQ(security_of(file), security) << where;

          // Everything else that stays, in either folder.
          std::vector<std::string> others;
          for (const std::string& entry : testkit::contents(".")) {
            if (entry.rfind("a.cmd=", 0) != 0 && entry != std::string(layout.folder) + "=/") others.push_back(entry);
          }
          if (folder != ".") {
            for (const std::string& entry : testkit::contents(folder)) {
              if (entry.rfind("a.cmd=", 0) != 0) others.push_back(folder + "/" + entry);
            }
          }
          std::string left;
          for (const std::string& entry : others) left += " [" + entry + "]";
          switch (status) {
            case 0:
            case 24:
              EXPECT_TRUE(others.empty()) << where << ":" << left;
              break;
            case 1:
              if (told_taken(made, plan)) {
                EXPECT_TRUE(others.empty()) << where << ":" << left;
                break;
              }
              EXPECT_EQ(others.size(), removal_failed(made, plan) ? 2u : 1u) << where << ":" << left;
              for (const std::string& entry : others) {
                EXPECT_TRUE(entry == "tmp.cmd=" + kNew || entry.find(".cmdmute-") != std::string::npos)
                    << where << ":" << left;
                EXPECT_EQ(entry.substr(entry.find('=') + 1), kNew) << where << ":" << left;
              }
              break;
            default:
              // The old text or the new one, whole, under the run's own
              // names: "tmp.cmd" here, the hidden name beside the command
              // file.
              for (const std::string& entry : others) {
                const std::string name = entry.substr(0, entry.find('='));
                const std::string bytes = entry.substr(entry.find('=') + 1);
                const std::string hidden = (folder == "." ? "" : folder + "/") + ".cmdmute-";
                EXPECT_TRUE(name == "tmp.cmd" || name.rfind(hidden, 0) == 0) << where << ":" << left;
                // Across file systems, a copy that failed may stay
                // incomplete where it cannot be seen to be the run's own.
                const bool part = layout.across && name != "tmp.cmd" && kNew.rfind(bytes, 0) == 0;
                EXPECT_TRUE(bytes == kOld || bytes == kNew || part) << where << ":" << left;
              }
              EXPECT_LE(others.size(), 2u) << where << ":" << left;
              break;
          }
        }
      }
    }
  }
}

}  // namespace
