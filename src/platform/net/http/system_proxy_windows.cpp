#include "platform/net/http/system_proxy_windows.hpp"

#include "platform/base/windows_api.hpp"
#include "platform/net/http/proxy_choice.hpp"

namespace velmora::windows {
namespace {

/// Takes a string the system allocated with GlobalAlloc, freeing it.
std::wstring take_global(wchar_t* text) {
  if (text == nullptr) return {};
  std::wstring out(text);
  ::GlobalFree(text);
  return out;
}

}  // namespace

SystemProxySettings SystemProxySettings::current() {
  SystemProxySettings settings;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return settings;
  settings.script = take_global(config.lpszAutoConfigUrl);
  settings.proxy = narrow(take_global(config.lpszProxy));
  settings.bypass = narrow(take_global(config.lpszProxyBypass));
  return settings;
}

std::optional<std::string> system_proxy_for(const SystemProxySettings& settings, HINTERNET session,
                                            std::string_view url, std::string_view scheme,
                                            std::string_view host) {
  if (never_through_a_proxy(url)) return std::nullopt;
  if (!settings.script.empty()) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = settings.script.c_str();
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (::WinHttpGetProxyForUrl(session, wide(url).c_str(), &options, &info)) {
      const std::string proxy = narrow(take_global(info.lpszProxy));
      const std::string bypass = narrow(take_global(info.lpszProxyBypass));
      if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::nullopt;
      return listed_proxy_for(proxy, bypass, scheme, host);
    }
    // A script that cannot be read or run: the manual settings, as Windows itself falls back.
  }
  return listed_proxy_for(settings.proxy, settings.bypass, scheme, host);
}

}  // namespace velmora::windows
