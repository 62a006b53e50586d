// Windows test helpers: who may use a file, as its security descriptor says,
// read back through a handle with GetSecurityInfo; and this program's own
// imports swapped for failing stand-ins while a test needs them to fail.
#pragma once

#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <cstring>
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

// The same user as security descriptors written as text name it.
inline std::string own_user_text() {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(own_user(), &text)) return "";
  const std::string result = text;
  LocalFree(text);
  return result;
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

// The entry of this program's import table that its calls of `function`
// go through, found by name, as the linker's own name for it differs
// between x86 and x64. Null where the program does not import it.
template <typename Function>
Function* import_entry(const char* function) {
  auto* const base = reinterpret_cast<unsigned char*>(GetModuleHandleA(nullptr));
  const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
    const DWORD looked_up = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + looked_up);
    auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++entries) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0) {
        return reinterpret_cast<Function*>(&entries->u1.Function);
      }
    }
  }
  return nullptr;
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
