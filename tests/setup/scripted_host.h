// A host seam for tests: each call answers as the script says and is written
// down, and the exit returns instead of ending the test process. While one
// stands, it is the backend in use.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace testkit {

namespace host = setup::host;

struct HostScript {
  // The lookup's answer.
  host::Lookup look_up = {host::Found::usable, 0};
  // The search's answer, and the full name it gives when usable.
  host::Lookup search = {host::Found::usable, 0};
  std::string search_result = "C:\\KIT\\CMD.EXE";
  // How the started program ended, or that it never started.
  host::Ended ended = {host::Ended::How::exited, 0};
};

struct HostSearch {
  host::SearchFrom from;
  std::string folder_list;
  std::string file_name;
  std::size_t result_size;
};

struct HostStart {
  std::string program;
  std::vector<std::string> arguments;
};

struct HostRecord {
  std::vector<std::string> look_ups;
  std::vector<HostSearch> searches;
  std::vector<HostStart> starts;
  std::vector<int> exits;
  std::string written;  // on standard error
};

class ScriptedHost {
 public:
  explicit ScriptedHost(HostScript script);
  ~ScriptedHost();
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  const HostRecord& record() const { return record_; }

 private:
  static ScriptedHost* current_;
  static host::Lookup look_up(const char* name);
  static host::Lookup search(host::SearchFrom from, const char* folder_list, const char* file_name, char* result,
                             std::size_t result_size);
  static host::Ended start(const char* program, const char* const* arguments);
  static void exit(int status);
  static int write_error(const char* text, std::size_t length);

  HostScript script_;
  HostRecord record_;
  host::Calls calls_;
  const host::Calls* previous_;
};

}  // namespace testkit
