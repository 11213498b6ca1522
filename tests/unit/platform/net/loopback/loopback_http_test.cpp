#include "platform/net/loopback/loopback_http.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(LoopbackHttp, RequestLines) {
  struct Case {
    std::string head;
    std::string method;
    std::string target;
  };
  const Case cases[] = {
      {"GET /auth/callback?code=a%20b&state=s HTTP/1.1\r\nHost: x\r\n\r\n", "GET",
       "/auth/callback?code=a%20b&state=s"},
      {"GET /favicon.ico HTTP/1.0\r\n\r\n", "GET", "/favicon.ico"},
      {"POST  HTTP/1.1\r\n\r\n", "POST", ""},
      {"GET /no-version\r\n\r\n", "GET /no-version", ""},
      {"\r\n\r\n", "", ""},
  };
  for (const Case& c : cases) {
    const RequestLine line = parse_request_line(c.head);
    EXPECT_EQ(line.method, c.method) << c.head;
    EXPECT_EQ(line.target, c.target) << c.head;
  }
}

TEST(LoopbackHttp, HeadProgressEndsAtTheBlankLineOrTheLimit) {
  EXPECT_EQ(head_progress("GET / HTTP/1.1\r\nHost: x\r\n"), HeadProgress::Incomplete);
  EXPECT_EQ(head_progress("GET / HTTP/1.1\r\n\r\n"), HeadProgress::Complete);
  const std::string filler(kMaxLoopbackHeadBytes, 'a');
  EXPECT_EQ(head_progress(filler), HeadProgress::Incomplete);
  EXPECT_EQ(head_progress(filler + "a"), HeadProgress::TooLarge);
  EXPECT_EQ(head_progress(filler + "\r\n\r\n"), HeadProgress::Complete);
}

TEST(LoopbackHttp, ResponseBytes) {
  EXPECT_EQ(loopback_response(200, "text/html; charset=utf-8", "<p>ok</p>"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 9\r\n"
            "Connection: close\r\n\r\n<p>ok</p>");
  EXPECT_EQ(loopback_response(500, "", ""),
            "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace velmora
