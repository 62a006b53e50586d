// A program-start layer for tests: each call answers as the script says and
// is written down, and DosExit returns instead of ending the test process.
// While one stands, it is the layer in use.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace testkit {

namespace dos = setup::dos;

struct DosScript {
  // DosQueryPathInfo's code, and whether what it found is a folder.
  dos::APIRET query_code = dos::NO_ERROR;
  bool query_directory = false;
  // DosSearchPath's code, and the full name it gives with NO_ERROR.
  dos::APIRET search_code = dos::NO_ERROR;
  std::string search_result = "C:\\KIT\\CMD.EXE";
  // DosExecPgm's code, and how the processor ended when it started.
  dos::APIRET exec_code = dos::NO_ERROR;
  dos::RESULTCODES ended = {dos::TC_EXIT, 0};
};

struct DosSearch {
  dos::ULONG control;
  std::string path_list;
  std::string file_name;
  dos::ULONG result_size;
};

struct DosExec {
  dos::ULONG flags;
  std::vector<std::string> arguments;  // the strings before the closing empty one
  bool own_environment;                // null: the caller's own, whole
  std::vector<std::string> environment;
  std::string program;
};

struct DosRecord {
  std::vector<std::string> queries;
  std::vector<DosSearch> searches;
  std::vector<DosExec> execs;
  std::vector<std::pair<dos::ULONG, dos::ULONG>> exits;  // action, result
  std::string written;                                   // on standard error
};

class ScriptedDos {
 public:
  explicit ScriptedDos(DosScript script);
  ~ScriptedDos();
  ScriptedDos(const ScriptedDos&) = delete;
  ScriptedDos& operator=(const ScriptedDos&) = delete;

  const DosRecord& record() const { return record_; }

 private:
  static ScriptedDos* current_;
  static dos::APIRET query_path_info(const char* path, dos::ULONG info_level, dos::FILESTATUS3* info);
  static dos::APIRET search_path(dos::ULONG control, const char* path_list, const char* file_name, char* result,
                                 dos::ULONG result_size);
  static dos::APIRET exec_pgm(dos::ULONG exec_flags, const char* arguments, const char* const* environment,
                              dos::RESULTCODES* result, const char* program);
  static void exit(dos::ULONG action, dos::ULONG result);
  static int write_error(const char* text, std::size_t length);

  DosScript script_;
  DosRecord record_;
  dos::Calls calls_;
  const dos::Calls* previous_;
};

}  // namespace testkit
