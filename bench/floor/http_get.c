/* The floor of a network command over plain http: one GET on a socket to a loopback server,
 * the answer read to its end. Exits 0 on a 200 answer.
 *   http_get http://127.0.0.1:PORT/PATH */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2 || strncmp(argv[1], "http://", 7) != 0) {
    fprintf(stderr, "usage: http_get http://HOST:PORT/PATH\n");
    return 2;
  }
  char host[256] = {0};
  int port = 80;
  const char* rest = argv[1] + 7;
  const char* path = strchr(rest, '/');
  if (path == NULL) path = "/";
  const char* colon = memchr(rest, ':', (size_t)(path - rest));
  const char* host_end = colon != NULL ? colon : path;
  if ((size_t)(host_end - rest) >= sizeof host) return 2;
  memcpy(host, rest, (size_t)(host_end - rest));
  if (colon != NULL) port = atoi(colon + 1);

  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  if (inet_pton(AF_INET, host, &address.sin_addr) != 1) return 2;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
  char request[1024];
  int length = snprintf(request, sizeof request,
                        "GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n", path,
                        host, port);
  if (write(fd, request, (size_t)length) != length) return 1;
  char answer[65536];
  size_t filled = 0;
  ssize_t n;
  while ((n = read(fd, answer + filled, sizeof answer - 1 - filled)) > 0) {
    filled += (size_t)n;
    if (filled == sizeof answer - 1) filled = 0;
  }
  close(fd);
  answer[filled] = 0;
  return strncmp(answer, "HTTP/1.1 200", 12) == 0 ? 0 : 1;
}
