// Windows backend: who may use the files a run makes. A new file is its
// owner's alone until it takes the command file's place; then it takes the
// command file's owner, group, DACL and the attributes that are kept.
#include <cstring>

#include "host_win.h"

namespace cmdmute::host::win {

namespace {

// A security descriptor for this process's user alone: the token's user as
// owner, and a DACL, shut to inheritance, of one entry for that user.
struct OwnerOnly {
  bool made = false;
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;
  alignas(8) unsigned char user[256];  // TOKEN_USER and its SID
  alignas(8) unsigned char acl[256];
};
OwnerOnly g_owner_only;

PSID token_user() { return reinterpret_cast<TOKEN_USER*>(g_owner_only.user)->User.Sid; }

// Is `sid` this process's user, or the owner it gives the files it makes?
bool is_us(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const Owned owned(token);
  alignas(8) unsigned char user[256];
  alignas(8) unsigned char owner[256];
  DWORD size = 0;
  return (GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
          EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid)) ||
         (GetTokenInformation(token, TokenOwner, owner, sizeof owner, &size) &&
          EqualSid(sid, reinterpret_cast<TOKEN_OWNER*>(owner)->Owner));
}

// Does the file system keep owners and DACLs at all? FAT and its kind do
// not say FILE_PERSISTENT_ACLS.
bool keeps_owners(HANDLE file) {
  DWORD flags = 0;
  return !GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
         (flags & FILE_PERSISTENT_ACLS) != 0;
}

constexpr SECURITY_INFORMATION kOwnerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// The attributes a replacement takes over from the file it replaces: all
// that may be set, except read-only (such a file is never replaced) and the
// archive bit, which stays the new file's own.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                  FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

// Security's bytes: the attributes, then the descriptor, self-relative.
constexpr std::size_t kDescriptorAt = 8;

bool set_attributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO changed = {};  // times of zero stay as they are
  changed.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &changed, sizeof changed) != 0;
}

// Sets the owner, group and DACL on `file`, as far as this process may:
// another owner needs a privilege, and then the file keeps ours.
bool take_security(HANDLE file, PSECURITY_DESCRIPTOR security) {
  alignas(8) static unsigned char current[sizeof(Security::bytes)];
  DWORD size = 0;
  // Nothing to set where it is the same already.
  if (GetKernelObjectSecurity(file, kOwnerGroupDacl, current, sizeof current, &size) &&
      (size = GetSecurityDescriptorLength(current)) == GetSecurityDescriptorLength(security) &&
      std::memcmp(current, security, size) == 0) {
    return true;
  }
  return SetKernelObjectSecurity(file, kOwnerGroupDacl, security) ||
         SetKernelObjectSecurity(file, GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, security) ||
         SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, security);
}

bool take_attributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return false;
  return set_attributes(file, (attributes & kKeptAttributes) | (basic.FileAttributes & FILE_ATTRIBUTE_ARCHIVE));
}

}  // namespace

SECURITY_ATTRIBUTES* owner_only() {
  OwnerOnly& o = g_owner_only;
  if (o.made) return &o.attributes;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  const Owned owned(token);
  DWORD size = 0;
  const bool user = GetTokenInformation(token, TokenUser, o.user, sizeof o.user, &size) != 0;
  auto* acl = reinterpret_cast<ACL*>(o.acl);
  if (!user || !InitializeAcl(acl, sizeof o.acl, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, token_user()) ||
      !InitializeSecurityDescriptor(&o.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&o.descriptor, token_user(), FALSE) ||
      !SetSecurityDescriptorDacl(&o.descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&o.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return nullptr;
  }
  o.attributes = SECURITY_ATTRIBUTES{sizeof o.attributes, &o.descriptor, FALSE};
  o.made = true;
  return &o.attributes;
}

bool make_owner_only(HANDLE file) {
  const SECURITY_ATTRIBUTES* only = owner_only();
  if (only == nullptr) return false;
  const PSECURITY_DESCRIPTOR descriptor = only->lpSecurityDescriptor;
  return SetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor) ||
         SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor);
}

// Its owner could read it whatever its DACL says, and would own the command
// file once it had taken its place. An owner that cannot be read counts as
// somebody else's, except on a file system that keeps no owners.
bool not_owned_by_others(HANDLE file) {
  alignas(8) unsigned char security[1024];
  DWORD size = 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, security, sizeof security, &size) ||
      !GetSecurityDescriptorOwner(security, &owner, &defaulted) || owner == nullptr) {
    return !keeps_owners(file);
  }
  return is_us(owner);
}

bool win_read_security(Handle file, Security* out) {
  const HANDLE handle = handle_of(file);
  FILE_BASIC_INFO basic;
  DWORD size = 0;
  unsigned char* const descriptor = out->bytes + kDescriptorAt;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !GetKernelObjectSecurity(handle, kOwnerGroupDacl, descriptor, sizeof out->bytes - kDescriptorAt, &size)) {
    return false;
  }
  std::memcpy(out->bytes, &basic.FileAttributes, sizeof basic.FileAttributes);
  out->size = kDescriptorAt + GetSecurityDescriptorLength(descriptor);
  return true;
}

// The security goes before the attributes, so that no moment shows the
// text to more users than before.
bool win_write_security(Handle file, const Security& security) {
  if (security.size <= kDescriptorAt) return false;
  const auto descriptor = const_cast<unsigned char*>(security.bytes + kDescriptorAt);
  if (!IsValidSecurityDescriptor(descriptor)) return false;
  DWORD attributes = 0;
  std::memcpy(&attributes, security.bytes, sizeof attributes);
  const HANDLE handle = handle_of(file);
  return take_security(handle, descriptor) && take_attributes(handle, attributes);
}

// Its owner's alone, and not hidden, whatever the file it was to replace.
int win_make_private(Handle file) {
  const HANDLE handle = handle_of(file);
  const bool only = make_owner_only(handle);
  return set_attributes(handle, FILE_ATTRIBUTE_NORMAL) && only ? 0 : -1;
}

}  // namespace cmdmute::host::win
