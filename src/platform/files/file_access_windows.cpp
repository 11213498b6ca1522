/*
 * Both questions are answered from the security descriptor of the path: one walks its access list
 * for an entry that gives data rights to an outsider, the other compares its owner with the SIDs
 * in the process token. The SIDs compared are pointers into the descriptor or into a token buffer,
 * so each function keeps those holders alive until its last comparison. A descriptor that cannot
 * be read gives no answer in either.
 */
#include "platform/files/file_access.hpp"

#include <aclapi.h>
#include <sddl.h>

#include "platform/base/windows_api.hpp"

namespace velmora {
namespace {

/// The rights that let someone read or change what a file holds (or what a folder lists).
constexpr ACCESS_MASK kDataRights = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                    GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC |
                                    WRITE_OWNER;

/// Frees what the system allocated with LocalAlloc.
struct LocalMemory {
  void* memory = nullptr;
  // LocalFree accepts null, so a holder that a failed call never filled can still be destroyed.
  ~LocalMemory() { ::LocalFree(memory); }
};

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return ::IsWellKnownSid(sid, type) != FALSE;
}

/// The SID of the user this program runs as, in `buffer`.
PSID current_user(std::vector<unsigned char>& buffer) {
  HANDLE token_handle = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_handle)) return nullptr;
  const windows::UniqueHandle token(token_handle);
  // The first query passes no buffer and only learns the size; the second fills the buffer.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  buffer.resize(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return nullptr;
  }
  // The SID lies inside `buffer`, so the pointer is valid only while the caller keeps the buffer
  // unchanged.
  return reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
}

/// The owner this user's new files get (the administrators for an elevated administrator), in
/// `buffer`.
PSID default_owner(std::vector<unsigned char>& buffer) {
  HANDLE token_handle = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_handle)) return nullptr;
  const windows::UniqueHandle token(token_handle);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenOwner, nullptr, 0, &size);
  buffer.resize(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenOwner, buffer.data(), size, &size)) {
    return nullptr;
  }
  return reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
}

}  // namespace

std::optional<std::string> open_to_others(const std::string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  LocalMemory descriptor;
  if (::GetNamedSecurityInfoW(windows::wide(path).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor.memory) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<unsigned char> user_buffer;
  const PSID user = current_user(user_buffer);
  // No access list at all lets everyone in.
  bool open = dacl == nullptr;
  // An empty list, unlike a missing one, grants nobody access: AceCount is 0 and `open` stays
  // false. The walk ends at the first entry that opens the path.
  for (DWORD i = 0; !open && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // Entries only for what is later created inside do not apply to the path itself.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // An entry granting only FILE_EXECUTE shares no bit with the mask and is passed over; one
    // granting FILE_GENERIC_READ contains FILE_READ_DATA and goes on to the SID test.
    if ((allowed->Mask & kDataRights) == 0) continue;
    // The SID is stored inline at the end of the entry, and SidStart is merely its first DWORD, so
    // its address is the SID's.
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    // EqualSid needs valid SIDs, hence the null tests before it. The last SID stands for whoever
    // owns the object.
    const bool trusted = (owner != nullptr && ::EqualSid(sid, owner)) ||
                         (user != nullptr && ::EqualSid(sid, user)) ||
                         is_well_known(sid, WinLocalSystemSid) ||
                         is_well_known(sid, WinBuiltinAdministratorsSid) ||
                         is_well_known(sid, WinCreatorOwnerRightsSid);
    open = !trusted;
  }
  if (!open) return std::nullopt;
  // The access list in the system's own notation, as `icacls` users know it.
  LocalMemory text;
  wchar_t* sddl = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor.memory, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
    // The path is already known to be open, so a failed conversion must still return some text, as
    // nothing would mean closed.
    return std::string("open");
  }
  text.memory = sddl;
  return windows::narrow(sddl);
}

std::optional<std::string> untrusted_because(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(windows::wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  PSID owner = nullptr;
  LocalMemory descriptor;
  if (::GetNamedSecurityInfoW(windows::wide(path).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                              &descriptor.memory) != ERROR_SUCCESS ||
      owner == nullptr) {
    return std::nullopt;
  }
  std::vector<unsigned char> user_buffer;
  std::vector<unsigned char> owner_buffer;
  const PSID user = current_user(user_buffer);
  const PSID own_default = default_owner(owner_buffer);
  // Either match is enough, since a file made by an elevated administrator may belong to the
  // administrators group rather than to the user.
  if ((user != nullptr && ::EqualSid(owner, user)) ||
      (own_default != nullptr && ::EqualSid(owner, own_default))) {
    return std::nullopt;
  }
  wchar_t* sid_text = nullptr;
  if (!::ConvertSidToStringSidW(owner, &sid_text)) return std::string("is owned by another user");
  LocalMemory text;
  text.memory = sid_text;
  // For a file owned by SYSTEM and a program run by an ordinary user, this reads "is owned by
  // another user (S-1-5-18)".
  return "is owned by another user (" + windows::narrow(sid_text) + ")";
}

}  // namespace velmora
