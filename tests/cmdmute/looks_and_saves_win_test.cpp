// Windows only: the backend's looks at a file that another program saves by
// deleting it and creating it anew, over and over, in the meantime. Every
// save stands afterwards, whatever the looks saw: an opening that let the
// delete through and stayed open while the new file was made would take
// that file with it when it closed.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "files.h"
#include "host/host.h"

namespace {

using cmdmute::host::FileState;
using cmdmute::host::Handle;
using cmdmute::host::kNoHandle;
using cmdmute::host::OpenResult;
using testkit::TempDir;

const cmdmute::host::FileSystem& fs() { return cmdmute::host::native_file_system(); }

constexpr int kSaves = 1000;

// Saves "a.cmd" kSaves times by delete and create, trying again while it is
// refused, and counts the saves that were gone once the look made during
// their close had ended. "b.cmd" stands beside, as a move's source.
int lost_saves(const std::function<void(Handle folder)>& look) {
  TempDir top;
  testkit::ChangeDir inside(top.path());
  testkit::write_file("a.cmd", "first");
  testkit::write_file("b.cmd", "other");
  Handle folder = kNoHandle;
  EXPECT_EQ(fs().open_folder(".", &folder), OpenResult::ok);
  std::atomic<bool> saving{true};
  std::atomic<long> looks{0};
  std::thread looker([&] {
    while (saving.load()) {
      look(folder);
      ++looks;
    }
  });
  int lost = 0;
  for (int save = 0; save < kSaves; ++save) {
    for (;;) {
      if (!DeleteFileA("a.cmd") && GetLastError() != ERROR_FILE_NOT_FOUND) continue;
      const HANDLE out = CreateFileA("a.cmd", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (out == INVALID_HANDLE_VALUE) continue;
      DWORD put = 0;
      const bool written = WriteFile(out, "saved", 5, &put, nullptr) && put == 5;
      if (CloseHandle(out) && written) break;
    }
    // A look that was open at the close has ended once two more have.
    const long seen = looks.load();
    while (looks.load() < seen + 2) {
    }
    const HANDLE in = CreateFileA("a.cmd", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) ++lost;
    } else {
      CloseHandle(in);
    }
  }
  saving = false;
  looker.join();
  fs().close(folder);
  return lost;
}

TEST(LooksAndSaves, ALookByNameLosesNoSave) {
  EXPECT_EQ(lost_saves([](Handle folder) {
              FileState state;
              fs().look_in(folder, "a.cmd", false, &state);
            }),
            0);
}

// The move's last look before it replaces a file the run no longer holds:
// here it always finds the file changed, and nothing is moved.
TEST(LooksAndSaves, TheLookBeforeAMoveOverLosesNoSave) {
  FileState other{};
  EXPECT_EQ(lost_saves([&](Handle folder) { fs().move_over(folder, "b.cmd", folder, "a.cmd", kNoHandle, &other); }), 0);
}

}  // namespace
