// Windows test helpers: who may use a file, as its security descriptor says,
// read back through a handle with GetSecurityInfo; and this program's own
// imports swapped for failing stand-ins while a test needs them to fail.
#pragma once

#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <string>

namespace testkit {

inline PSID own_user() {
  alignas(8) static unsigned char buffer[256];
  HANDLE token = nullptr;
  DWORD size = 0;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  return reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
}

// Owned by this process's user, and no entry of the DACL lets anybody else
// in: nobody but that user, and SYSTEM (which wine puts in every DACL it
// shows), may open the file. False where it cannot be read.
inline bool owner_only(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &descriptor);
  CloseHandle(file);
  if (error != ERROR_SUCCESS) return false;
  alignas(8) unsigned char system[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof system;
  CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);
  bool only = owner != nullptr && EqualSid(owner, own_user()) && dacl != nullptr;
  for (DWORD i = 0; only && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return false;
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    only = EqualSid(sid, own_user()) || EqualSid(sid, system);
  }
  LocalFree(descriptor);
  return only;
}

// Puts `replacement` in an entry of this program's import table while it
// lives. The backend is linked into the test program, so its calls go
// through that table.
template <typename Function>
class ImportSwap {
 public:
  ImportSwap(Function* entry, Function replacement) : entry_(entry), previous_(*entry) { put(replacement); }
  ~ImportSwap() { put(previous_); }
  ImportSwap(const ImportSwap&) = delete;
  ImportSwap& operator=(const ImportSwap&) = delete;
  Function previous() const { return previous_; }

 private:
  void put(Function value) {
    DWORD protection = 0;
    VirtualProtect(entry_, sizeof *entry_, PAGE_READWRITE, &protection);
    *entry_ = value;
    VirtualProtect(entry_, sizeof *entry_, protection, &protection);
  }
  Function* entry_;
  Function previous_;
};

}  // namespace testkit
