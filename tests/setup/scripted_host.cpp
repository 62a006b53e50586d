#include "scripted_host.h"

#include <cstring>

namespace testkit {

ScriptedDos* ScriptedDos::current_ = nullptr;

ScriptedDos::ScriptedDos(DosScript script)
    : script_(std::move(script)),
      calls_{
          .query_path_info = query_path_info,
          .search_path = search_path,
          .exec_pgm = exec_pgm,
          .exit = exit,
          .write_error = write_error,
          .name_matches = dos::native_calls().name_matches,
      },
      previous_(dos::use_calls(&calls_)) {
  current_ = this;
}

ScriptedDos::~ScriptedDos() {
  dos::use_calls(previous_);
  current_ = nullptr;
}

dos::APIRET ScriptedDos::query_path_info(const char* path, dos::ULONG, dos::FILESTATUS3* info) {
  current_->record_.queries.push_back(path);
  if (current_->script_.query_code == dos::NO_ERROR) {
    info->cbFile = 1000;
    info->attrFile = current_->script_.query_directory ? dos::FILE_DIRECTORY : 0;
  }
  return current_->script_.query_code;
}

dos::APIRET ScriptedDos::search_path(dos::ULONG control, const char* path_list, const char* file_name, char* result,
                                     dos::ULONG result_size) {
  current_->record_.searches.push_back({control, path_list, file_name, result_size});
  const std::string& found = current_->script_.search_result;
  if (current_->script_.search_code == dos::NO_ERROR) {
    if (found.size() >= result_size) return dos::ERROR_BUFFER_OVERFLOW;
    std::memcpy(result, found.c_str(), found.size() + 1);
  }
  return current_->script_.search_code;
}

dos::APIRET ScriptedDos::exec_pgm(dos::ULONG exec_flags, const char* arguments, const char* const* environment,
                                  dos::RESULTCODES* result, const char* program) {
  DosExec exec{exec_flags, {}, environment == nullptr, {}, program};
  for (const char* at = arguments; *at != '\0'; at += std::strlen(at) + 1) exec.arguments.push_back(at);
  for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    exec.environment.push_back(*entry);
  }
  current_->record_.execs.push_back(exec);
  if (current_->script_.exec_code == dos::NO_ERROR) *result = current_->script_.ended;
  return current_->script_.exec_code;
}

void ScriptedDos::exit(dos::ULONG action, dos::ULONG result) { current_->record_.exits.emplace_back(action, result); }

int ScriptedDos::write_error(const char* text, std::size_t length) {
  current_->record_.written.append(text, length);
  return static_cast<int>(length);
}

}  // namespace testkit
