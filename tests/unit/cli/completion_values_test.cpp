/*
 * Checks which account labels and organization names shell completion may offer, and how the
 * program answers when the environment asks it for them. The first two tests pass tables of data
 * held in memory to the selecting functions and compare the lists they give, order included. The
 * last one runs the request handler on a new TestContext per case, where no session is stored, so
 * it covers the silent outcomes.
 */
#include "cli/completion_values.hpp"

#include <gtest/gtest.h>

#include "support/map_environment.hpp"
#include "support/memory_console.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using Values = std::vector<std::string>;

// Both values are json rather than strings so that a case can give a label that is null or a
// number.
json record(json id, json label) { return {{"id", id}, {"label", label}, {"provider", "codex"}}; }

// Only labels that `vl remove` would take as selecting exactly their own record.
TEST(RemovalLabels, OfferExactlyTheLabelsThatSelectOneRecord) {
  // Labels and ids share one set of names. With a1 labelled "Team-A" and another record whose id
  // is "Team-A", that text fits two records and is dropped, while "other" still fits one.
  const struct {
    const char* name;
    json accounts;
    Values offered;
  } cases[] = {
      {"every string label, in list order",
       json::array({record("a1", "work pro"), record("a2", "日本語"), record("a3", "$(x)")}),
       {"work pro", "日本語", "$(x)"}},
      {"no label, or not a string",
       json::array(
           {record("a1", nullptr), record("a2", 7), json{{"id", "a3"}}, record("a4", "ok")}),
       {"ok"}},
      {"a label two records share selects neither",
       json::array({record("a1", "twin"), record("a2", "twin"), record("a3", "one")}),
       {"one"}},
      {"a label that is another record's id is ambiguous",
       json::array({record("a1", "Team-A"), record("Team-A", "other")}),
       {"other"}},
      {"a record whose label is its own id counts once",
       json::array({record("same", "same")}),
       {"same"}},
      {"read as an option, empty, or holding a control or a line break",
       json::array({record("a1", "--yes"), record("a2", "-f"), record("a3", ""),
                    record("a4", "two\nlines"), record("a5", "tab\there"), record("a6", "\x1b[31m"),
                    record("a7", "fine")}),
       {"fine"}},
      {"ill-formed UTF-8", json::array({record("a1", std::string("bad\xff"))}), {}},
      {"not an array", json{{"accounts", 1}}, {}},
  };
  // The list is wrapped under "accounts" because accounts_of takes the whole document; the "not an
  // array" case therefore checks that lookup as well.
  for (const auto& c : cases) {
    const json document{{"accounts", c.accounts}};
    EXPECT_EQ(removal_labels(accounts_of(document)), c.offered) << c.name;
  }
}

// Only names that `vl org switch` would take as selecting their own organization.
TEST(SwitchNames, OfferExactlyTheNamesThatSelectTheirOrganization) {
  // The first string of a pair is the id and the second the name; ids count as possible matches
  // too, so "t2" as the name of t1 is left out.
  const struct {
    const char* name;
    std::vector<Organization> organizations;
    Values offered;
  } cases[] = {
      {"every name, in list order",
       {{"t1", "Research"}, {"t2", "Café Ω; `x`"}},
       {"Research", "Café Ω; `x`"}},
      {"names equal but for ASCII case are ambiguous",
       {{"t1", "Acme"}, {"t2", "ACME"}, {"t3", "Other"}},
       {"Other"}},
      {"a name that is another organization's id selects that one",
       {{"t1", "t2"}, {"t2", "Two"}},
       {"Two"}},
      {"the switch trims its query, so a name with white space around it selects nothing",
       {{"t1", " Padded "}, {"t2", "   "}, {"t3", "in side"}},
       {"in side"}},
      {"a control character or a line break", {{"t1", "a\nb"}, {"t2", "c\x07"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(switch_names(c.organizations), c.offered) << c.name;
}

// Asked with an unknown kind, or not signed in, the program prints nothing and succeeds; not
// asked, it leaves the command alone.
TEST(CompletionRequest, AnswersOnlyWhenAskedAndSaysNothingWhenItCannot) {
  // An outcome of nullopt means the command goes on as usual, 0 that the request was dealt with
  // and the program can end. A variable set to "" counts as not asked.
  const struct {
    std::optional<std::string> asked;
    std::optional<ExitStatus> outcome;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {"remove", 0}, {"org-switch", 0},
      {"something-else", 0},
  };
  for (const auto& c : cases) {
    testing::TestContext test;
    if (c.asked) test.env.set("VELMORA_COMPLETE", *c.asked);
    EXPECT_EQ(answer_completion_request(test.ctx), c.outcome) << c.asked.value_or("(unset)");
    EXPECT_EQ(test.console.out_text(), "");
    EXPECT_EQ(test.console.err_text(), "");
  }
}

}  // namespace
}  // namespace velmora
