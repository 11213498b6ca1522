#include "cli/handlers.hpp"
#include "control_plane/provider/signed_in_session.hpp"
#include "control_plane/service/organizations.hpp"
#include "platform/text/printable_text.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

constexpr std::string_view kOrgUsage =
    "usage: vl org [current|list|switch <organization-name-or-id>]";

Result<ExitStatus> show_current(Context& ctx) {
  auto current = current_organization(ctx);
  if (!current) return fail(current.error());
  ctx.console.out(printable_text(current->name) + " (" + printable_text(current->id) + ")\n");
  return 0;
}

Result<ExitStatus> list(Context& ctx) {
  auto session = open_signed_in_session(ctx);
  if (!session) return fail(session.error());
  auto entries = list_organizations(ctx, *session);
  if (!entries) return fail(entries.error());
  for (const auto& entry : *entries) {
    ctx.console.out(std::string(entry.current ? "*" : " ") + "\t" +
                    printable_text(entry.organization.name) + "\t" +
                    printable_text(entry.organization.id) + "\n");
  }
  return 0;
}

Result<ExitStatus> switch_to(Context& ctx, const std::string& query) {
  if (!is_valid_utf8(query)) return fail("organization must be valid UTF-8");
  auto trimmed = organization_query(query);
  if (!trimmed) return fail(trimmed.error());
  auto session = open_signed_in_session(ctx);
  if (!session) return fail(session.error());
  auto selected = switch_organization(ctx, *session, *trimmed);
  if (!selected) return fail(selected.error());
  ctx.console.out("Switched velmora to " + printable_text(selected->name) + " (" +
                  printable_text(selected->id) + ").\n");
  return 0;
}

}  // namespace

// Shows, lists and switches the organization whose subscriptions this machine uses.
Result<ExitStatus> run_org(Context& ctx, Args args) {
  // This test has to come first, because args[0] is read right below it.
  if (args.empty()) return show_current(ctx);
  const std::string& word = args[0];
  if (args.size() == 1 && (word == "current" || word == "status")) return show_current(ctx);
  if (args.size() == 1 && (word == "list" || word == "ls")) return list(ctx);
  if (args.size() == 2 && (word == "switch" || word == "use")) return switch_to(ctx, args[1]);
  // A known word with the wrong number of arguments also ends here, such as `vl org list extra` or
  // `vl org switch`.
  return fail(std::string(kOrgUsage));
}

}  // namespace velmora
