#pragma once

// Small helpers for the stand-in's JSON and error answers.

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmora::devserver {

/// Answers `status` with `body` as compact JSON.
void answer_json(httplib::Response& res, int status, const nlohmann::json& body);

/// Answers `status` with the service's error shape {"error": code, "message": message}.
void answer_error(httplib::Response& res, int status, const std::string& code,
                  const std::string& message);

/// The request body as a JSON object; otherwise answers 400 and gives nothing.
std::optional<nlohmann::json> json_object_body(const httplib::Request& req, httplib::Response& res);

/// The token of an "authorization: Bearer <token>" header, or "" without one.
std::string bearer_token(const httplib::Request& req);

}  // namespace velmora::devserver
