/*
 * Parses small JSON texts and checks what the account-list readers make of them, from finding the
 * accounts in a document to the summary drawn from one account's usage. Most of the summary cases
 * build an account, pass it through view_account and look at the windows, the share left, the
 * condition and the reset credit. Small helpers assemble the usage JSON so that table rows hold
 * little more than the values that vary. Throughout, missing or mistyped input is expected to give
 * a fallback, a zero or an empty optional instead of an error.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/text/json.hpp"
#include "status/account_list.hpp"
#include "support/json_text.hpp"

namespace velmora {
namespace {

using json = nlohmann::json;

using testing::parse;

/// An account whose usage has the given rate_limit object.
json with_rate_limit(std::string_view rate_limit, std::string_view state = "active") {
  // Doubled braces come out of fmt as single literal ones, so just two placeholders are filled.
  // The state lands inside quotes without escaping and must contain no quote or backslash, while
  // rate_limit is pasted in as raw JSON and must be a complete value.
  return parse(fmt::format(R"({{"state":"{}","usage":{{"rate_limit":{}}}}})", state, rate_limit));
}

/// What the report reads of `account`'s usage.
UsageSummary summary_of(const json& account) { return view_account(account).summary; }

TEST(AccountList, DocumentsWithoutAnAccountsArrayHaveNoAccounts) {
  // The root may be of any JSON type, and a root object may hold anything under "accounts";
  // whatever is not an array there counts as an empty list.
  for (const char* text : {R"([])", R"("x")", R"(null)", R"({})", R"({"accounts":null})",
                           R"({"accounts":{}})", R"({"accounts":[]})", R"({"accounts":"a"})"}) {
    const json document = parse(text);
    EXPECT_TRUE(accounts_of(document).empty()) << text;
  }
  // The stray 7 is not filtered out. It keeps its position among the three entries and simply
  // reads as an account without an id.
  const json document = parse(R"({"accounts":[{"id":"a"},7,{"id":"b"}]})");
  const auto accounts = accounts_of(document);
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(view_account(accounts[0]).id, "a");
  EXPECT_EQ(view_account(accounts[1]).id, std::nullopt);
  EXPECT_EQ(view_account(accounts[2]).id, "b");
}

TEST(AccountList, RecordStringsFallBackWhenMissingOrMistyped) {
  const json full = parse(R"({"id":"acc_1","label":"work","provider":"codex","state":"Expired"})");
  const AccountView view = view_account(full);
  EXPECT_EQ(view.id, "acc_1");
  EXPECT_EQ(view.label, "work");
  EXPECT_EQ(view.provider, "codex");
  EXPECT_EQ(account_provider(full), "codex");
  EXPECT_EQ(view.state, "Expired");

  // Three ways to lack a string: the wrong type, a missing key, and a record that is no object at
  // all. The id has no fallback text, so callers can tell that it is absent; the other fields read
  // "unknown".
  for (const char* text : {R"({"id":1,"label":null,"provider":[],"state":{}})", R"({})", "5"}) {
    const json record = parse(text);
    const AccountView view = view_account(record);
    EXPECT_EQ(view.id, std::nullopt) << text;
    EXPECT_EQ(view.label, "unknown") << text;
    EXPECT_EQ(view.provider, "unknown") << text;
    EXPECT_EQ(account_provider(record), "unknown") << text;
    EXPECT_EQ(view.state, "unknown") << text;
  }
}

TEST(AccountList, NonNegativeIntegersAcceptOnlyIntegerLiterals) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // past u64: read as a float
      {"-1", std::nullopt},
      {"18000.0", std::nullopt},
      {"1e3", std::nullopt},
      {R"("5")", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  // The parser's choice of number type decides the result: "42" is stored as an integer, but
  // "18000.0" and "1e3" are stored as floats and are refused although their values are whole.
  for (const auto& c : cases)
    EXPECT_EQ(json_read::non_negative_integer(parse(c.text)), c.expected) << c.text;
}

TEST(AccountList, CacheAgeReadsBothKeysIndependently) {
  const CacheAge both = cache_age_of(parse(R"({"usageAgeSeconds":12,"cacheMaxAgeSeconds":0})"));
  EXPECT_EQ(both.usage_age_seconds, 12u);
  // A real zero is kept as 0, distinct from the empty optional that an unusable value gives below.
  EXPECT_EQ(both.cache_max_age_seconds, 0u);
  const CacheAge bad = cache_age_of(parse(R"({"usageAgeSeconds":-3,"cacheMaxAgeSeconds":6.0})"));
  EXPECT_EQ(bad.usage_age_seconds, std::nullopt);
  EXPECT_EQ(bad.cache_max_age_seconds, std::nullopt);
  EXPECT_EQ(cache_age_of(parse("[1]")).usage_age_seconds, std::nullopt);
}

TEST(AccountList, WindowIsPresentExactlyWithANumericUsedPercent) {
  const struct {
    // A numeric used_percent alone decides whether there is a window. The other two fields drop to
    // 0 when unusable: 12.5 with a length of 18000.0 still gives a window, with length 0.
    const char* text;
    std::optional<double> used;
    std::uint64_t length;
    std::uint64_t reset;
  } cases[] = {
      {R"({"used_percent":50,"limit_window_seconds":300,"reset_after_seconds":9})", 50, 300, 9},
      {R"({"used_percent":50.0})", 50, 0, 0},
      {R"({"used_percent":-3,"limit_window_seconds":-1,"reset_after_seconds":"9"})", -3, 0, 0},
      {R"({"used_percent":12.5,"limit_window_seconds":18000.0})", 12.5, 0, 0},
      {R"({"used_percent":"50","limit_window_seconds":300})", std::nullopt, 0, 0},
      {R"({"limit_window_seconds":300})", std::nullopt, 0, 0},
      {R"([50])", std::nullopt, 0, 0},
      {R"(null)", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    const auto window = read_usage_window(parse(c.text));
    ASSERT_EQ(window.has_value(), c.used.has_value()) << c.text;
    // The assertion above has already matched presence on both sides, so past this point c.used
    // holds a value and may be dereferenced.
    if (!window) continue;
    EXPECT_EQ(window->used_percent, *c.used) << c.text;
    EXPECT_EQ(window->limit_window_seconds, c.length) << c.text;
    EXPECT_EQ(window->reset_after_seconds, c.reset) << c.text;
  }
}

TEST(AccountList, WindowsAreSortedIntoFiveHourAndWeeklyByLength) {
  // Marks each window by its used share: primary 1, secondary 2; 0 means no window.
  const struct {
    // Lengths are kept as JSON text so that rows can hold forms such as 18000.0 or null, which
    // read as length 0 and leave their window unsorted.
    const char* primary_length;
    const char* secondary_length;
    // Lengths from 1 to 21600 seconds go to the five-hour slot and longer ones to the weekly slot.
    // When both windows fall in the same class the primary takes it: 700000 and 604800 are both
    // weekly, so weekly is 1 and five_hour stays 0.
    int five_hour;
    int weekly;
  } cases[] = {
      {"18000", "604800", 1, 2},
      {"604800", "18000", 2, 1},  // lengths decide, not positions
      {"21600", "21601", 1, 2},   // the boundary
      {"1", "0", 1, 0},
      {"0", "0", 0, 0},  // no length: neither
      {"18000.0", "604800", 0, 2},
      {"300", "600", 1, 0},  // both short: only the primary counts
      {"700000", "604800", 0, 1},
      {"null", "300", 2, 0},
  };
  for (const auto& c : cases) {
    const std::string rate_limit =
        fmt::format(R"({{"primary_window":{{"used_percent":1,"limit_window_seconds":{}}},)"
                    R"("secondary_window":{{"used_percent":2,"limit_window_seconds":{}}}}})",
                    c.primary_length, c.secondary_length);
    const UsageSummary s = summary_of(with_rate_limit(rate_limit));
    const std::string where = std::string(c.primary_length) + "/" + c.secondary_length;
    // The shares 1 and 2 survive the cast to int exactly, and neither can be confused with the 0
    // that marks an empty slot.
    EXPECT_EQ(s.five_hour ? static_cast<int>(s.five_hour->used_percent) : 0, c.five_hour) << where;
    EXPECT_EQ(s.weekly ? static_cast<int>(s.weekly->used_percent) : 0, c.weekly) << where;
  }
}

/// A rate_limit object with a five-hour and a weekly window used by the given shares (a
/// missing share leaves that window out).
std::string windows(std::optional<double> five_hour, std::optional<double> weekly) {
  // The fixed lengths 18000 and 604800 lie on either side of the 21600 boundary, so each window
  // ends up in the slot it is named for. With both shares missing the result is "{}".
  std::string out = "{";
  if (five_hour) {
    out += fmt::format(R"("primary_window":{{"used_percent":{},"limit_window_seconds":18000}})",
                       *five_hour);
  }
  if (weekly) {
    // The comma is needed only after a first member; with the weekly window alone it would make
    // the JSON invalid.
    if (five_hour) out += ",";
    out += fmt::format(R"("secondary_window":{{"used_percent":{},"limit_window_seconds":604800}})",
                       *weekly);
  }
  return out + "}";
}

TEST(AccountList, LeftAndConditionFollowTheWindows) {
  const struct {
    const char* state;
    std::optional<double> five_hour;
    std::optional<double> weekly;
    // The fuller window sets what is left, with a floor of 0: shares of 10 and 70 leave 30, and
    // 150 leaves 0 rather than -50.
    double left;
    // The state is judged first, so an expired account is an Error even with both windows full.
    // Next comes a full weekly window, then a full five-hour one.
    AccountCondition condition;
    // Protection applies below 40 percent left, and 40 itself is still outside it: 60 used is not
    // protected, 60.4 used is. Rows with 0 left are not protected, since their condition is no
    // longer Normal.
    bool is_protected;
  } cases[] = {
      {"active", std::nullopt, std::nullopt, 100, AccountCondition::Normal, false},
      {"active", 37, 12, 63, AccountCondition::Normal, false},
      {"active", 10, 70, 30, AccountCondition::Normal, true},
      {"active", 60, std::nullopt, 40, AccountCondition::Normal, false},
      {"active", 60.4, std::nullopt, 39.6, AccountCondition::Normal, true},
      {"active", -3, std::nullopt, 103, AccountCondition::Normal, false},  // no upper bound
      {"active", 100, 64.5, 0, AccountCondition::TemporarilyCooked, false},
      {"active", 150, 10, 0, AccountCondition::TemporarilyCooked, false},
      {"active", 20, 100, 0, AccountCondition::Cooked, false},
      {"active", 100, 100, 0, AccountCondition::Cooked, false},  // cooked wins over temp
      {"expired", 100, 100, 0, AccountCondition::Error, false},
      {"broken", 10, 10, 90, AccountCondition::Error, false},
      {"Expired", 10, 10, 90, AccountCondition::Normal, false},  // case-sensitive
  };
  for (const auto& c : cases) {
    const UsageSummary s = summary_of(with_rate_limit(windows(c.five_hour, c.weekly), c.state));
    const std::string where =
        fmt::format("{} {} {}", c.state, c.five_hour.value_or(-1), c.weekly.value_or(-1));
    // Shares such as 60.4 and 39.6 have no exact binary form, so the comparison allows a few units
    // of rounding in the last place.
    EXPECT_DOUBLE_EQ(s.left, c.left) << where;
    EXPECT_EQ(s.condition, c.condition) << where;
    EXPECT_EQ(s.is_protected(), c.is_protected) << where;
  }
}

TEST(AccountList, MissingOrNullUsageIsAnEmptySnapshot) {
  // The last text is an account that is itself null, so it lacks a state as well as usage; a
  // missing state is not treated as an error.
  for (const char* text : {R"({"state":"active","usage":null})", R"({"state":"active"})",
                           R"({"state":"active","usage":[1,2]})", "null"}) {
    const UsageSummary s = summary_of(parse(text));
    EXPECT_FALSE(s.five_hour || s.weekly || s.spark || s.spark_weekly) << text;
    EXPECT_EQ(s.left, 100) << text;
    EXPECT_EQ(s.condition, AccountCondition::Normal) << text;
    EXPECT_EQ(s.reset_credit, ResetCredit::Unknown) << text;
  }
  // The state still counts when there is no usage to read.
  EXPECT_EQ(summary_of(parse(R"({"state":"broken","usage":null})")).condition,
            AccountCondition::Error);
}

TEST(AccountList, ResetCreditReadsASignedCount) {
  const struct {
    // Any integer that fits a signed 64-bit value gives a definite answer: above zero is
    // Available, zero or below is Used. A count that is out of range, a float or not a number
    // leaves the credit Unknown.
    const char* count;
    ResetCredit expected;
  } cases[] = {
      {"1", ResetCredit::Available},
      {"9223372036854775807", ResetCredit::Available},
      {"0", ResetCredit::Used},
      {"-1", ResetCredit::Used},
      {"-9223372036854775808", ResetCredit::Used},
      {"9223372036854775808", ResetCredit::Unknown},  // past i64
      {"2.0", ResetCredit::Unknown},
      {R"("3")", ResetCredit::Unknown},
      {"null", ResetCredit::Unknown},
  };
  for (const auto& c : cases) {
    const json account = parse(fmt::format(
        R"({{"usage":{{"rate_limit_reset_credits":{{"available_count":{}}}}}}})", c.count));
    EXPECT_EQ(summary_of(account).reset_credit, c.expected) << c.count;
  }
  EXPECT_EQ(summary_of(parse(R"({"usage":{"rate_limit_reset_credits":5}})")).reset_credit,
            ResetCredit::Unknown);
}

TEST(AccountList, SparkWindowsComeFromTheFirstEntryNamingSpark) {
  // The search passes over the numeric name and "Spar k", then stops at the third entry, because
  // "spark" is matched anywhere in the name and in any letter case. The fourth entry would match
  // too but is never used.
  const json account = parse(R"({"usage":{
    "rate_limit":{"primary_window":{"used_percent":10,"limit_window_seconds":18000}},
    "additional_rate_limits":[
      {"limit_name":7,"rate_limit":{"primary_window":{"used_percent":1}}},
      {"limit_name":"Spar k","rate_limit":{"primary_window":{"used_percent":2}}},
      {"limit_name":"GPT-Codex-SPARK-mini","rate_limit":{
        "primary_window":{"used_percent":80,"limit_window_seconds":999999,"reset_after_seconds":600},
        "secondary_window":{"used_percent":5}}},
      {"limit_name":"spark again","rate_limit":{"primary_window":{"used_percent":4}}}]}})");
  const UsageSummary s = summary_of(account);
  ASSERT_TRUE(s.spark);
  EXPECT_EQ(s.spark->used_percent, 80);
  EXPECT_EQ(s.spark->reset_after_seconds, 600u);
  // Spark windows are told apart by position, not length: the primary is 999999 seconds long and
  // the secondary has no length, yet each fills its own slot.
  ASSERT_TRUE(s.spark_weekly);
  EXPECT_EQ(s.spark_weekly->used_percent, 5);
  // Spark windows never count toward the headroom, whatever their length.
  EXPECT_EQ(s.left, 90);
  // The long Spark window does not spill into the ordinary weekly slot either.
  EXPECT_FALSE(s.weekly);

  // A matching entry without windows still ends the search.
  const UsageSummary empty = summary_of(parse(R"({"usage":{"additional_rate_limits":[
      {"limit_name":"spark"},
      {"limit_name":"spark-2","rate_limit":{"primary_window":{"used_percent":4}}}]}})"));
  // Had the search gone on to "spark-2", a window with 4 percent used would appear here.
  EXPECT_FALSE(empty.spark);
  EXPECT_FALSE(empty.spark_weekly);
}

}  // namespace
}  // namespace velmora
