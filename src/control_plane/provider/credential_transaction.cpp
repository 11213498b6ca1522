#include "control_plane/provider/credential_transaction.hpp"

#include "platform/process/signals/stop_signal_hold.hpp"

namespace velmora {

Result<CredentialTransaction> CredentialTransaction::begin(Context& ctx) {
  return begin(ctx, ctx.settings.config_lock_wait);
}

Result<CredentialTransaction> CredentialTransaction::begin(Context& ctx,
                                                           std::chrono::milliseconds lock_wait) {
  // Waiting for the lock holds no signal: nothing has been sent yet, so nothing is lost by
  // ending here.
  auto lock = lock_config(ctx.env, lock_wait);
  if (!lock) return fail(lock.error());
  auto record = load_config(*lock);
  if (!record) return fail(record.error());
  return CredentialTransaction(ctx, std::move(*lock), std::move(*record));
}

Result<CredentialTransaction> CredentialTransaction::begin_replacing(Context& ctx) {
  auto lock = lock_config(ctx.env, ctx.settings.config_lock_wait);
  if (!lock) return fail(lock.error());
  return CredentialTransaction(ctx, std::move(*lock), Config{});
}

Result<void> CredentialTransaction::replace(const std::function<Result<void>(Config&)>& exchange) {
  auto prepared = prepare_save(ctx_->env, record_);
  if (!prepared) return fail(prepared.error());
  const StopSignalHold hold;
  Config changed = record_;
  if (auto answered = exchange(changed); !answered) return answered;
  if (auto saved = save_config(lock_, changed, *prepared); !saved) return saved;
  record_ = std::move(changed);
  return {};
}

Result<void> CredentialTransaction::save(Config record) {
  if (auto saved = save_config(lock_, record); !saved) return saved;
  record_ = std::move(record);
  return {};
}

}  // namespace velmora
