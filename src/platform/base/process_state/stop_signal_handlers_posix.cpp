#include "platform/base/process_state/stop_signal_handlers_posix.hpp"

namespace velmora {

std::size_t stop_signal_index(int signal) noexcept {
  std::size_t i = 0;
  while (i + 1 < kStopSignals.size() && kStopSignals[i] != signal) ++i;
  return i;
}

bool same_handler(const struct sigaction& action, const struct sigaction& handler) noexcept {
  const bool with_info = (handler.sa_flags & SA_SIGINFO) != 0;
  if (((action.sa_flags & SA_SIGINFO) != 0) != with_info) return false;
  return with_info ? action.sa_sigaction == handler.sa_sigaction
                   : action.sa_handler == handler.sa_handler;
}

void install_stop_handler(struct sigaction handler, StopHandlersBefore& before,
                          IgnoredStopSignals ignored) {
  sigemptyset(&handler.sa_mask);
  for (const int signal : kStopSignals) sigaddset(&handler.sa_mask, signal);
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    before.replaced[i] = false;
    struct sigaction now {};
    if (::sigaction(kStopSignals[i], nullptr, &now) != 0 || same_handler(now, handler)) continue;
    if (ignored == IgnoredStopSignals::StayIgnored && (now.sa_flags & SA_SIGINFO) == 0 &&
        now.sa_handler == SIG_IGN) {
      continue;
    }
    if (::sigaction(kStopSignals[i], &handler, &before.handling[i]) == 0) before.replaced[i] = true;
  }
}

void restore_stop_handlers(const StopHandlersBefore& before, const struct sigaction* handler) {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    if (!before.replaced[i]) continue;
    if (handler != nullptr) {
      struct sigaction now {};
      if (::sigaction(kStopSignals[i], nullptr, &now) != 0 || !same_handler(now, *handler)) {
        continue;
      }
    }
    ::sigaction(kStopSignals[i], &before.handling[i], nullptr);
  }
}

void ignore_stop_signals() noexcept {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal : kStopSignals) ::sigaction(signal, &ignore, nullptr);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace velmora
