#pragma once

// The service's account list and the usage summary read from it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>

namespace velmora {

/// The service's account-list document, kept as the generic JSON value it arrived as. Every
/// reader below has a fixed fallback, so any JSON value at all is a usable document.
using AccountList = nlohmann::json;

/// One element of the document's `accounts` array (any JSON value; non-objects read as empty).
using AccountRecord = nlohmann::json;

/// How old the usage snapshots of a document are, as the service reports it.
struct CacheAge {
  std::optional<std::uint64_t> usage_age_seconds;
  std::optional<std::uint64_t> cache_max_age_seconds;
};

/// One rate-limit window of a usage snapshot.
struct UsageWindow {
  double used_percent = 0;
  std::uint64_t limit_window_seconds = 0;
  std::uint64_t reset_after_seconds = 0;
};

/// How usable an account is right now.
enum class AccountCondition { Error, Cooked, TemporarilyCooked, Normal };

/// Whether an account still has a one-time rate-limit reset.
enum class ResetCredit { Available, Used, Unknown };

/// Below this share of allowance left a normal account is protected.
inline constexpr double kProtectedBelowPercent = 40;

/// What the report shows about one account, derived from its state and usage snapshot.
struct UsageSummary {
  std::optional<UsageWindow> five_hour;
  std::optional<UsageWindow> weekly;
  std::optional<UsageWindow> spark;
  std::optional<UsageWindow> spark_weekly;
  /// The smallest share left of the five-hour and weekly windows; 100 without either.
  double left = 100;
  AccountCondition condition = AccountCondition::Normal;
  ResetCredit reset_credit = ResetCredit::Unknown;

  /// True for a normal account with less than the protected share left.
  bool is_protected() const {
    return condition == AccountCondition::Normal && left < kProtectedBelowPercent;
  }
};

/// The document's `accounts` in order; empty unless `accounts` is an array.
std::span<const AccountRecord> accounts_of(const AccountList& document);
/// The span would outlive a temporary document.
std::span<const AccountRecord> accounts_of(AccountList&& document) = delete;

/// `usageAgeSeconds` and `cacheMaxAgeSeconds`, each present only as a non-negative integer.
CacheAge cache_age_of(const AccountList& document);

/// The account's `provider`, else "unknown": the key that groups accounts into tables.
std::string_view account_provider(const AccountRecord& account);

/// The texts that name an account, each present only when the record holds it as a string:
/// what choosing an account needs, without the display fallbacks of `view_account`. The texts
/// point into the record, which must outlive the name.
struct AccountName {
  std::optional<std::string_view> id;
  std::optional<std::string_view> label;
  std::optional<std::string_view> provider;
};

/// The account's `id`, `label` and `provider`.
AccountName account_name(const AccountRecord& account);
/// The name would point into a temporary record.
AccountName account_name(AccountRecord&& account) = delete;

/// A window object read as a window: present only when it is an object with a numeric
/// `used_percent`; the two lengths default to 0 each.
std::optional<UsageWindow> read_usage_window(const nlohmann::json& window);

/// Everything the client reads from one account record, with every fallback applied. The
/// texts point into the record, which must outlive the view.
struct AccountView {
  std::optional<std::string_view> id;
  std::string_view label = "unknown";
  std::string_view provider = "unknown";
  std::string_view state = "unknown";
  /// `usage`.`plan_type`, empty when missing.
  std::string_view plan_type;
  /// `usage`.`credits`.`balance` when it is a string.
  std::optional<std::string_view> balance;
  UsageSummary summary;
};

/// Reads an account record in one pass over each of its objects.
AccountView view_account(const AccountRecord& account);
/// The view would point into a temporary record.
AccountView view_account(AccountRecord&& account) = delete;

}  // namespace velmora
