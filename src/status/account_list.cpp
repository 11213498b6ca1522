/*
 * Turns account JSON into typed views for display without failing on odd input: members of the
 * wrong type become empty or fallback values. An account is walked once; its usage object is read
 * into rate-limit windows, which are then sorted into a short and a long one by their length, not
 * by their position. The account's condition is worked out last, from its state and those windows
 * together.
 */
#include "status/account_list.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "platform/text/json.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

using json = nlohmann::json;

// The limit is six hours, so a window of 18000 seconds (five hours) falls well inside it.
constexpr std::uint64_t kFiveHourSeconds = 21600;

bool is_five_hour(const std::optional<UsageWindow>& w) {
  // A length of 0, which is also what an unreadable length becomes, fits neither this class nor
  // the weekly one.
  return w && w->limit_window_seconds >= 1 && w->limit_window_seconds <= kFiveHourSeconds;
}

bool is_weekly(const std::optional<UsageWindow>& w) {
  // Everything above the limit counts, so a one-day window (86400 seconds) is classed here just as
  // a seven-day one (604800) is.
  return w && w->limit_window_seconds > kFiveHourSeconds;
}

/// True when `name` contains "spark" with ASCII letters compared without case.
bool mentions_spark(std::string_view name) {
  constexpr std::string_view needle = "spark";
  if (name.size() < needle.size()) return false;
  // Adding to the index rather than subtracting from the size keeps the unsigned arithmetic from
  // wrapping. "GPT-Spark" matches at index 4, and a longer word such as "Sparkle" matches too.
  for (std::size_t i = 0; i + needle.size() <= name.size(); ++i) {
    std::size_t k = 0;
    for (; k < needle.size(); ++k) {
      if (ascii_lower(name[i + k]) != needle[k]) break;
    }
    if (k == needle.size()) return true;
  }
  return false;
}

// Use above 100 percent gives 0 rather than a negative share.
double remaining_share(const UsageWindow& w) { return std::max(100.0 - w.used_percent, 0.0); }

/// Calls `on_member(key, value)` for each member of `object`; nothing when it is not an
/// object. One walk over the members is cheaper than a lookup per key.
template <class F>
void for_each_member(const json& object, F on_member) {
  if (!object.is_object()) return;
  for (const auto& [key, value] : object.get_ref<const json::object_t&>()) {
    on_member(std::string_view(key), value);
  }
}

/// The primary and secondary windows of a rate-limit object.
std::pair<std::optional<UsageWindow>, std::optional<UsageWindow>> read_windows(
    const json& rate_limit) {
  std::pair<std::optional<UsageWindow>, std::optional<UsageWindow>> windows;
  for_each_member(rate_limit, [&](std::string_view key, const json& value) {
    if (key == "primary_window") {
      windows.first = read_usage_window(value);
    } else if (key == "secondary_window") {
      windows.second = read_usage_window(value);
    }
  });
  return windows;
}

/// The Spark windows of the first additional limit whose name mentions Spark.
void read_spark(const json& additional, UsageSummary& s) {
  if (!additional.is_array()) return;
  for (const json& entry : additional) {
    // Both members are only noted during the walk, because whether the limits matter depends on
    // the name. The pointers refer into the document, which stays unchanged meanwhile.
    const json* name = nullptr;
    const json* rate_limit = nullptr;
    for_each_member(entry, [&](std::string_view key, const json& value) {
      if (key == "limit_name") {
        name = &value;
      } else if (key == "rate_limit") {
        rate_limit = &value;
      }
    });
    const auto text = name ? json_read::string(*name) : std::nullopt;
    if (!text || !mentions_spark(*text)) continue;
    if (rate_limit != nullptr) {
      std::tie(s.spark, s.spark_weekly) = read_windows(*rate_limit);
    } else {
      // A matching entry without limits still ends the search, with both windows cleared; later
      // entries are not tried.
      s.spark.reset();
      s.spark_weekly.reset();
    }
    return;
  }
}

/// Fills the summary's windows, left and reset credit, and the plan and balance of the view,
/// from a usage object; the condition needs the state and is decided by the caller.
void read_usage(const json& usage, AccountView& view) {
  UsageSummary& s = view.summary;
  // Kept aside until the walk ends, since sorting them by length needs both.
  std::optional<UsageWindow> primary, secondary;
  for_each_member(usage, [&](std::string_view key, const json& value) {
    if (key == "plan_type") {
      view.plan_type = json_read::string(value).value_or("");
    } else if (key == "rate_limit") {
      std::tie(primary, secondary) = read_windows(value);
    } else if (key == "additional_rate_limits") {
      read_spark(value, s);
    } else if (key == "rate_limit_reset_credits") {
      const json* available = json_read::member(value, "available_count");
      // A missing or non-integer count leaves the credit as it was; zero and negative counts both
      // read as used.
      if (const auto count = available ? json_read::signed_integer(*available) : std::nullopt) {
        s.reset_credit = *count > 0 ? ResetCredit::Available : ResetCredit::Used;
      }
    } else if (key == "credits") {
      view.balance = json_read::string_member(value, "balance");
    }
  });

  // The primary window wins when both fall in the same class, and the secondary one is then not
  // used for it. A primary of 604800 seconds with a secondary of 18000 fills both fields, the
  // other way round.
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

  if (s.five_hour || s.weekly) {
    // Infinity lets the first window present set the value, so the tighter limit decides: 30
    // percent used of the short window and 80 of the weekly one leave min(70, 20) = 20. Without
    // either window the field is not touched.
    s.left = std::numeric_limits<double>::infinity();
    if (s.five_hour) s.left = std::min(s.left, remaining_share(*s.five_hour));
    if (s.weekly) s.left = std::min(s.left, remaining_share(*s.weekly));
  }
}

AccountCondition condition_of(std::string_view state, const UsageSummary& s) {
  // The order of the tests is the order of precedence: a failed state hides any usage, and a spent
  // weekly window hides a spent short one. Missing windows count as not spent.
  if (state == "broken" || state == "expired") return AccountCondition::Error;
  if (s.weekly && s.weekly->used_percent >= 100) return AccountCondition::Cooked;
  if (s.five_hour && s.five_hour->used_percent >= 100) return AccountCondition::TemporarilyCooked;
  return AccountCondition::Normal;
}

}  // namespace

std::span<const AccountRecord> accounts_of(const AccountList& document) {
  const json* accounts = json_read::member(document, "accounts");
  if (accounts == nullptr || !accounts->is_array()) return {};
  const auto& array = accounts->get_ref<const json::array_t&>();
  // The span points into the document's own array, so it holds only while the document lives and
  // that array is not changed.
  return {array.data(), array.size()};
}

CacheAge cache_age_of(const AccountList& document) {
  // The two ages are read independently, so one may be present without the other.
  return {json_read::non_negative_at(document, "usageAgeSeconds"),
          json_read::non_negative_at(document, "cacheMaxAgeSeconds")};
}

std::string_view account_provider(const AccountRecord& account) {
  // A missing provider and one that is not a string both give the fallback. Otherwise the view
  // points into the account's JSON.
  return json_read::string_member(account, "provider").value_or("unknown");
}

AccountName account_name(const AccountRecord& account) {
  // Unlike the provider lookup above, missing parts stay empty here, so the caller can tell them
  // from a real name.
  return {json_read::string_member(account, "id"), json_read::string_member(account, "label"),
          json_read::string_member(account, "provider")};
}

std::optional<UsageWindow> read_usage_window(const json& window) {
  const json* used = nullptr;
  UsageWindow w;
  for_each_member(window, [&](std::string_view key, const json& value) {
    if (key == "used_percent") {
      used = &value;
    } else if (key == "limit_window_seconds") {
      w.limit_window_seconds = json_read::non_negative_integer(value).value_or(0);
    } else if (key == "reset_after_seconds") {
      w.reset_after_seconds = json_read::non_negative_integer(value).value_or(0);
    }
  });
  // The percentage is the one member a window cannot do without; unreadable lengths and reset
  // times become 0 instead. Callers therefore see a JSON null or an empty object as no window.
  if (!used || !used->is_number()) return std::nullopt;
  w.used_percent = used->get<double>();
  return w;
}

AccountView view_account(const AccountRecord& account) {
  AccountView view;
  for_each_member(account, [&](std::string_view key, const json& value) {
    if (key == "id") {
      view.id = json_read::string(value);
    } else if (key == "label") {
      // The fallback covers a member that is present but not a string; a missing one leaves the
      // field as the view was created.
      view.label = json_read::string(value).value_or("unknown");
    } else if (key == "provider") {
      view.provider = json_read::string(value).value_or("unknown");
    } else if (key == "state") {
      view.state = json_read::string(value).value_or("unknown");
    } else if (key == "usage") {
      read_usage(value, view);
    }
  });
  // Must follow the walk, as it needs both the state and the usage windows, whichever was met
  // first.
  view.summary.condition = condition_of(view.state, view.summary);
  return view;
}

}  // namespace velmora
