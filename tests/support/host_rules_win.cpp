// Windows side of the hosts' differences for the tests of the real programs.
#include <windows.h>

#include <stdexcept>

#include "host_rules.h"

namespace testkit {

// The 32-bit code 0xFFFFFFFF, read as an int, is -1.
const int kMinusOne = -1;
const char* const kLineEnd = "\r\n";
const char* const kSeparator = "\\";

void make_read_only(const std::string& path) {
  // This sets the whole group of attributes, so others such as hidden or archive are dropped.
  if (!SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY)) {
    throw std::runtime_error("SetFileAttributesA failed for " + path);
  }
}

bool is_read_only(const std::string& path) {
  const DWORD found = GetFileAttributesA(path.c_str());
  // The failure value has all bits set, READONLY among them, so without the first test a missing
  // file would pass for a read-only one.
  return found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_READONLY) != 0;
}

void hard_link(const std::string& existing, const std::string& second) {
  // The call takes the new name first, the reverse of this function's order.
  if (!CreateHardLinkA(second.c_str(), existing.c_str(), nullptr)) {
    throw std::runtime_error("CreateHardLinkA failed for " + second);
  }
}

// Under wine, Z:\dev\shm is a tmpfs.
std::string other_file_system() {
  const char* const shm = "Z:\\dev\\shm";
  const DWORD found = GetFileAttributesA(shm);
  return found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) != 0 ? shm : "";
}

std::string full_device() { return ""; }

std::vector<std::string> host_names_for(const std::string&, const std::string& name) {
  std::string capitals = name;
  // Changes ASCII letters only: tmp.cmd becomes TMP.CMD, and a name without small letters comes
  // back as it was. Nothing is made in the folder.
  for (char& c : capitals) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return {capitals};
}

namespace {

// An open handle is the whole hold: its access and share mode bind other openers until the
// destructor closes it. A failed open shows only through ok().
class Opened final : public Hold {
 public:
  Opened(const std::string& path, DWORD access, DWORD share)
      : handle_(CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Opened() override {
    if (ok()) CloseHandle(handle_);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  bool ok() const override { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// The modes are template arguments because HoldWay::take is a plain function pointer that receives
// nothing but the path.
template <DWORD access, DWORD share>
std::unique_ptr<Hold> take(const std::string& path) {
  return std::make_unique<Opened>(path, access, share);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

const std::vector<HoldWay>& holds_on_tmp_cmd() {
  // Share modes are checked both ways: a later opener may ask only for what this handle shares,
  // and must itself share the access this handle has. So the second hold, which shares everything,
  // still refuses an opener that does not share writing.
  static const std::vector<HoldWay> ways = {
      {"another run", take<GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE>},
      {"a writer", take<GENERIC_WRITE, kShareAll>},
      {"a reader admitting no writer", take<GENERIC_READ, FILE_SHARE_READ>}};
  return ways;
}

const std::vector<HoldWay>& holds_on_file() {
  // The first entry shares reading, so it stops only a reader that does not share writing in turn.
  // The last shares nothing and refuses any opening to read, write or delete.
  static const std::vector<HoldWay> ways = {
      {"writing it", take<GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE>},
      {"writing it, admitting readers", take<GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ>},
      {"reading it, admitting nobody", take<GENERIC_READ, 0>}};
  return ways;
}

}  // namespace testkit
