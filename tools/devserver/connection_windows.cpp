// The Windows build serves the stand-in to in-process tests only, which play no transport
// faults: the connection under a request is never found there.
#include "devserver/connection.hpp"

namespace velmora::devserver {

int connection_socket(const httplib::Request&) { return -1; }

bool write_all(int, std::string_view) { return false; }

void take_over(int, bool) {}

}  // namespace velmora::devserver
