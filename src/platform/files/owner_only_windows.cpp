/*
 * Builds a security descriptor whose access list names just the process's user and SYSTEM. The
 * SIDs are fetched first because their lengths decide the size of the list, which the descriptor
 * and then the attributes point to. These are pointers into the object's own members, so the
 * object has to stay alive and in place while its attributes are used.
 */
#include "platform/files/owner_only_windows.hpp"

namespace velmora::windows {

Result<std::unique_ptr<OwnerOnlySecurity>> OwnerOnlySecurity::create() {
  std::unique_ptr<OwnerOnlySecurity> security(new OwnerOnlySecurity());
  // Reads the thread's last error, so it must run before another system call can change it.
  const auto failed = [] { return fail(CommandError::io(last_error())); };

  HANDLE token_handle = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_handle)) return failed();
  const UniqueHandle token(token_handle);
  // The first query is expected to fail; it only reports the size needed.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  security->user_.resize(size);
  if (size == 0 ||
      !::GetTokenInformation(token.get(), TokenUser, security->user_.data(), size, &size)) {
    return failed();
  }
  // The SID lies inside `user_`, which must not be resized from here on.
  const PSID user = reinterpret_cast<TOKEN_USER*>(security->user_.data())->User.Sid;

  DWORD system_size = SECURITY_MAX_SID_SIZE;
  security->system_sid_.resize(system_size);
  if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, security->system_sid_.data(),
                            &system_size)) {
    return failed();
  }
  const PSID system = security->system_sid_.data();

  // Each ACCESS_ALLOWED_ACE already counts the first DWORD of its SID, so this sum is slightly
  // generous and both entries fit.
  const DWORD acl_size = static_cast<DWORD>(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) +
                                            ::GetLengthSid(user) + ::GetLengthSid(system));
  security->acl_.resize(acl_size);
  auto* acl = reinterpret_cast<ACL*>(security->acl_.data());
  const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, user) ||
      !::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system)) {
    return failed();
  }
  SECURITY_DESCRIPTOR* descriptor = &security->descriptor_;
  if (!::InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return failed();
  }
  // FALSE keeps handles opened with these attributes from being inherited by child processes.
  security->attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  return security;
}

}  // namespace velmora::windows
