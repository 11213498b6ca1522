#pragma once

// The values the shell completions offer, printed when they ask through `VELMORA_COMPLETE`.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.hpp"
#include "control_plane/service/organizations.hpp"
#include "platform/base/command_error.hpp"
#include "status/account_list.hpp"

namespace velmora {

/// The environment variable through which the shell completions ask the program for the values
/// they offer: "remove" for the account labels `vl remove` takes, "org-switch" for the
/// organization names `vl org switch` takes.
inline constexpr std::string_view kCompleteVariable = "VELMORA_COMPLETE";

/// When the completions ask (the variable set and not empty), prints the values asked for, one a
/// line, on standard output and returns status 0 whatever happened: signed out, offline, slow or
/// refused, nothing is printed, on either stream. Otherwise returns nothing and prints nothing.
/// The stored sign-in is used as it is: nothing is refreshed, renewed or saved, and a sign-in
/// that would need it offers nothing. About two seconds at most against a silent server.
std::optional<ExitStatus> answer_completion_request(Context& ctx);

/// The labels that select exactly one of the `accounts` records as the selector of
/// `vl remove`, in list order, each once; a label that also names another record, that the
/// command would read as an option, or that holds a control character or ill-formed UTF-8 is
/// left out.
std::vector<std::string> removal_labels(std::span<const AccountRecord> accounts);

/// The names that select their own organization as the query of `vl org switch`, in list order,
/// each once; names that would select another one, or none, or that hold a control character are
/// left out.
std::vector<std::string> switch_names(const std::vector<Organization>& organizations);

}  // namespace velmora
