#pragma once

// The service's OpenCode configuration reduced to data: nothing in it makes OpenCode start a
// program or load code.

#include <nlohmann/json.hpp>

#include "platform/base/command_error.hpp"

namespace velmora {

/// `document` (the service's OpenCode configuration) without the entries that would make
/// OpenCode run a program or load a module on this machine, everything else as it was:
/// - `plugin` and `shell` go;
/// - an `mcp` server stays only when it is `remote` (a URL), and its URL must be https or
///   loopback http;
/// - a `formatter` or `lsp` entry that names a `command` goes (booleans and entries that only
///   switch one off stay);
/// - a provider's or a model's `npm` module stays only when it is an AI SDK package that
///   OpenCode carries for OpenAI-compatible services;
/// - every provider address (`api`, `options.baseURL`, `options.enterpriseUrl`, and a model's
///   `provider.api` and `options.baseURL`) must be https or loopback http.
/// An address that breaks the rule refuses the whole document with the one-line refusal the
/// other agents' model base URL gets.
Result<nlohmann::json> opencode_document_as_data(nlohmann::json document);

}  // namespace velmora
