#pragma once

// The socket under a request's connection, for the faults that write to it or cut it.

#include <httplib.h>

#include <string_view>

namespace velmora::devserver {

// The raw connection under a request, for the transport faults that break the protocol.

/// The descriptor of the connection `req` arrived on, or -1 when it cannot be found (always on
/// Windows, where the faults that need it answer 500 instead).
int connection_socket(const httplib::Request& req);

/// Writes all of `bytes` to `fd`; false once the peer is gone.
bool write_all(int fd, std::string_view bytes);

/// Takes the connection away from the HTTP server: the socket is closed (with a reset when
/// `reset`) and its descriptor number now leads to /dev/null, so the server's later writes and
/// its own close touch nothing else.
void take_over(int fd, bool reset);

}  // namespace velmora::devserver
