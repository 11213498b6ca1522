#pragma once

// The one shape of every change to the stored credentials: the lock, the record read under it,
// and for each request whose answer replaces a credential, the save made ready before it is sent
// and its answer saved before anything else is asked.

#include <chrono>
#include <functional>

#include "config/config.hpp"
#include "config/config_store.hpp"
#include "context/context.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// A command's hold on the stored credentials, from the lock until it goes away. With a provider
/// that rotates refresh tokens, the answer of a refresh is the only copy of the next token, and
/// a new route session may end the old one at the service: each such answer is on disk before
/// the next request is sent, so a kill at any moment loses at most an answer that never arrived.
class CredentialTransaction {
 public:
  /// Takes the config lock, waiting at most the settings' `config_lock_wait` (then fails naming
  /// the lock, having sent nothing), and reads the record under it.
  static Result<CredentialTransaction> begin(Context& ctx);
  /// As above, waiting at most `lock_wait`.
  static Result<CredentialTransaction> begin(Context& ctx, std::chrono::milliseconds lock_wait);
  /// Takes the lock without reading: for a sign-in, which replaces the whole record.
  static Result<CredentialTransaction> begin_replacing(Context& ctx);

  /// The record as read under the lock, with every answer saved since.
  const Config& record() const { return record_; }
  /// The command's context.
  Context& context() const { return *ctx_; }
  /// The lock, for reading the stored record once more under it.
  const ConfigLock& lock() const { return lock_; }

  /// Sends the request whose answer replaces a credential and saves that answer at once.
  /// `exchange` is given a copy of the record, sends the request and writes its answer into the
  /// copy. The save is made ready before (a folder that cannot be written or a full disk fails
  /// here, before anything is sent), and stop signals wait from the sending until the save, so
  /// nothing from outside ends the command with the answer only in memory. When `exchange` fails
  /// nothing is saved and the record stays as it was. A sign-in's `exchange` makes all of its
  /// requests, the record being saved once at its end.
  Result<void> replace(const std::function<Result<void>(Config&)>& exchange);

  /// Saves `record` at once, with no request before it (a sign-out's emptied record, a route
  /// session cleared after the last subscription was removed).
  Result<void> save(Config record);

 private:
  CredentialTransaction(Context& ctx, ConfigLock lock, Config record)
      : ctx_(&ctx), lock_(std::move(lock)), record_(std::move(record)) {}

  Context* ctx_;
  ConfigLock lock_;
  Config record_;
};

}  // namespace velmora
