/*
 * Installs a table of static functions as the host backend and records what they are asked. These
 * functions get no object pointer, so they find the script and the record through current_. One
 * instance stands at a time: its destructor puts the earlier backend back and clears current_.
 */
#include "scripted_host.h"

#include <cstring>
#include <utility>

namespace testkit {

ScriptedHost* ScriptedHost::current_ = nullptr;

// calls_ is declared before previous_, so the table is filled before use_calls gets its address.
ScriptedHost::ScriptedHost(HostScript script)
    : script_(std::move(script)),
      calls_{
          .look_up = look_up,
          .search = search,
          .start = start,
          .exit = exit,
          .write_error = write_error,
      },
      previous_(host::use_calls(&calls_)) {
  current_ = this;
}

ScriptedHost::~ScriptedHost() {
  host::use_calls(previous_);
  current_ = nullptr;
}

host::Lookup ScriptedHost::look_up(const char* name) {
  current_->record_.look_ups.push_back(name);
  return current_->script_.look_up;
}

host::Lookup ScriptedHost::search(host::SearchFrom from, const char* folder_list, const char* file_name, char* result,
                                  std::size_t result_size) {
  current_->record_.searches.push_back({from, folder_list, file_name, result_size});
  const std::string& found = current_->script_.search_result;
  if (current_->script_.search.found == host::Found::usable) {
    // The closing zero needs room too: 259 characters fit an area of 260, 260 do not, and result
    // then stays untouched.
    if (found.size() >= result_size) return {host::Found::fatal, host::code::buffer_overflow};
    std::memcpy(result, found.c_str(), found.size() + 1);
  }
  return current_->script_.search;
}

host::Ended ScriptedHost::start(const char* program, const char* const* arguments) {
  HostStart started{program, {}};
  for (const char* const* argument = arguments; *argument != nullptr; ++argument) {
    started.arguments.push_back(*argument);
  }
  current_->record_.starts.push_back(started);
  return current_->script_.ended;
}

void ScriptedHost::exit(int status) { current_->record_.exits.push_back(status); }

int ScriptedHost::write_error(const char* text, std::size_t length) {
  current_->record_.written.append(text, length);
  return static_cast<int>(length);
}

}  // namespace testkit
