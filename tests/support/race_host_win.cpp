// Windows side of the race test: a run started suspended, share modes and
// MoveFileEx.
#include <windows.h>

#include <stdexcept>

#include "race_host.h"

namespace testkit {

const int kRaceRounds = 100;
const std::size_t kRaceFileBytes = 64u << 10;

void wait_until(std::chrono::steady_clock::time_point moment) {
  while (std::chrono::steady_clock::now() < moment) {
  }
}

struct RaceRun::State {
  PROCESS_INFORMATION process{};
};

RaceRun::RaceRun(const std::string& binary, const std::string& cwd, const std::string& file) : state_(new State) {
  std::string line = "cmdmute \"" + file + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // Under load wine now and then fails a start with an internal error; a
  // start that failed started nothing, so it is tried again.
  for (int attempt = 0;; ++attempt) {
    if (CreateProcessA(binary.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, cwd.c_str(),
                       &startup, &state_->process)) {
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 4) {
      throw std::runtime_error("CreateProcessA failed, error " + std::to_string(error));
    }
    Sleep(50);
  }
}

// One that never went is let go, to end.
RaceRun::~RaceRun() {
  ResumeThread(state_->process.hThread);
  CloseHandle(state_->process.hThread);
  WaitForSingleObject(state_->process.hProcess, INFINITE);
  CloseHandle(state_->process.hProcess);
}

void RaceRun::go() { ResumeThread(state_->process.hThread); }

int RaceRun::status() {
  WaitForSingleObject(state_->process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(state_->process.hProcess, &code);
  return static_cast<int>(code);
}

namespace {

bool append(const std::string& file, const std::string& text, DWORD share) {
  const HANDLE out = CreateFileA(file.c_str(), FILE_APPEND_DATA, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool done = WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size();
  return CloseHandle(out) && done;
}

}  // namespace

bool try_change(Change change, const std::string& file, const std::string& saved, const std::string& text) {
  switch (change) {
    case Change::editor:
      return MoveFileExA(saved.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    case Change::locking_appender:
      return append(file, text, FILE_SHARE_READ);
    case Change::open_appender:
      return append(file, text, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  }
  return false;
}

}  // namespace testkit
