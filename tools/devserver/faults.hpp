#pragma once

// The faults the stand-in can inject into an answer.

#include <httplib.h>

#include <string>

#include "devserver/state.hpp"

namespace velmora::devserver {

/// The names `fault` may take in an injection: "reset" (part of a body, then a TCP reset),
/// "close" (the connection closed without an answer), "short" (fewer body bytes than
/// Content-Length, then closed), "drip" (a valid answer sent one byte per `delay_ms`, at least
/// 50 ms), "endless" (a body that never ends), "redirect" (`status`, 302 by default, to
/// `location`) and "late" (the request is handled at once, so a refresh has already rotated
/// the token, and the answer is sent `delay_ms` later, as over a slow link). Empty: no fault.
bool is_known_fault(const std::string& fault);

/// Plays `injection`'s fault on the connection of `req`. The faults that break the protocol
/// write to the connection's socket themselves and then take it away from the HTTP server, so
/// the server's own answer goes nowhere.
void play_fault(const httplib::Request& req, httplib::Response& res, const Injection& injection,
                State& state);

}  // namespace velmora::devserver
