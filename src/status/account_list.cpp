#include "status/account_list.hpp"

#include <algorithm>
#include <limits>

namespace velmora {
namespace {

using json = nlohmann::json;

/// The single JSON null every missing member reads as.
const json& null_value() {
  static const json null_json;
  return null_json;
}

/// The member `key` of an object, or null when `object` is not an object or lacks it.
const json& member(const json& object, const char* key) {
  if (!object.is_object()) return null_value();
  const auto it = object.find(key);
  return it == object.end() ? null_value() : *it;
}

constexpr std::uint64_t kFiveHourSeconds = 21600;

bool is_five_hour(const std::optional<UsageWindow>& w) {
  return w && w->limit_window_seconds >= 1 && w->limit_window_seconds <= kFiveHourSeconds;
}

bool is_weekly(const std::optional<UsageWindow>& w) {
  return w && w->limit_window_seconds > kFiveHourSeconds;
}

/// `available_count` as a signed 64-bit value; nothing when out of range or not an integer.
std::optional<std::int64_t> signed_integer(const json& value) {
  if (value.type() == json::value_t::number_integer) return value.get<std::int64_t>();
  if (value.type() == json::value_t::number_unsigned) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  }
  return std::nullopt;
}

/// True when `name` contains "spark" with ASCII letters compared without case.
bool mentions_spark(std::string_view name) {
  constexpr std::string_view needle = "spark";
  if (name.size() < needle.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= name.size(); ++i) {
    std::size_t k = 0;
    for (; k < needle.size(); ++k) {
      char c = name[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != needle[k]) break;
    }
    if (k == needle.size()) return true;
  }
  return false;
}

double remaining_share(const UsageWindow& w) { return std::max(100.0 - w.used_percent, 0.0); }

}  // namespace

std::span<const AccountRecord> accounts_of(const AccountList& document) {
  const json& accounts = member(document, "accounts");
  if (!accounts.is_array()) return {};
  const auto& array = accounts.get_ref<const json::array_t&>();
  return {array.data(), array.size()};
}

CacheAge cache_age_of(const AccountList& document) {
  return {non_negative_integer(member(document, "usageAgeSeconds")),
          non_negative_integer(member(document, "cacheMaxAgeSeconds"))};
}

std::optional<std::string_view> string_member(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_string()) return std::nullopt;
  return std::string_view(value.get_ref<const std::string&>());
}

std::optional<std::uint64_t> non_negative_integer(const json& value) {
  if (value.type() == json::value_t::number_unsigned) return value.get<std::uint64_t>();
  if (value.type() == json::value_t::number_integer) {
    const auto i = value.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<std::string_view> account_id(const AccountRecord& account) {
  return string_member(account, "id");
}

std::string_view account_label(const AccountRecord& account) {
  return string_member(account, "label").value_or("unknown");
}

std::string_view account_provider(const AccountRecord& account) {
  return string_member(account, "provider").value_or("unknown");
}

std::string_view account_state(const AccountRecord& account) {
  return string_member(account, "state").value_or("unknown");
}

std::optional<UsageWindow> read_usage_window(const json& window) {
  const json& used = member(window, "used_percent");
  if (!used.is_number()) return std::nullopt;
  UsageWindow w;
  w.used_percent = used.get<double>();
  w.limit_window_seconds = non_negative_integer(member(window, "limit_window_seconds")).value_or(0);
  w.reset_after_seconds = non_negative_integer(member(window, "reset_after_seconds")).value_or(0);
  return w;
}

UsageSummary summarize_usage(std::string_view state, const json& usage) {
  UsageSummary s;

  const json& rate_limit = member(usage, "rate_limit");
  const auto primary = read_usage_window(member(rate_limit, "primary_window"));
  const auto secondary = read_usage_window(member(rate_limit, "secondary_window"));
  if (is_five_hour(primary)) {
    s.five_hour = primary;
  } else if (is_five_hour(secondary)) {
    s.five_hour = secondary;
  }
  if (is_weekly(primary)) {
    s.weekly = primary;
  } else if (is_weekly(secondary)) {
    s.weekly = secondary;
  }

  const json& additional = member(usage, "additional_rate_limits");
  if (additional.is_array()) {
    for (const json& entry : additional) {
      const auto name = string_member(entry, "limit_name");
      if (!name || !mentions_spark(*name)) continue;
      const json& spark_limit = member(entry, "rate_limit");
      s.spark = read_usage_window(member(spark_limit, "primary_window"));
      s.spark_weekly = read_usage_window(member(spark_limit, "secondary_window"));
      break;
    }
  }

  if (s.five_hour || s.weekly) {
    s.left = std::numeric_limits<double>::infinity();
    if (s.five_hour) s.left = std::min(s.left, remaining_share(*s.five_hour));
    if (s.weekly) s.left = std::min(s.left, remaining_share(*s.weekly));
  }

  if (state == "broken" || state == "expired") {
    s.condition = AccountCondition::Error;
  } else if (s.weekly && s.weekly->used_percent >= 100) {
    s.condition = AccountCondition::Cooked;
  } else if (s.five_hour && s.five_hour->used_percent >= 100) {
    s.condition = AccountCondition::TemporarilyCooked;
  }

  const auto count =
      signed_integer(member(member(usage, "rate_limit_reset_credits"), "available_count"));
  if (count) s.reset_credit = *count > 0 ? ResetCredit::Available : ResetCredit::Used;
  return s;
}

UsageSummary summarize_account(const AccountRecord& account) {
  return summarize_usage(account_state(account), member(account, "usage"));
}

}  // namespace velmora
