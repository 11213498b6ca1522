/* The floor of a network command over https: one TLS handshake with OpenSSL directly, under
 * the system's OpenSSL configuration (openssl.cnf: versions, groups, ciphers), verifying the
 * server against a hashed directory of roots read lazily, as vl does (SSL_CERT_DIR, else
 * OpenSSL's default directory), then one GET read to its end. Exits 0 on a 200 answer.
 *   tls_get https://127.0.0.1:PORT/PATH */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2 || strncmp(argv[1], "https://", 8) != 0) {
    fprintf(stderr, "usage: tls_get https://HOST:PORT/PATH\n");
    return 2;
  }
  char host[256] = {0};
  int port = 443;
  const char* rest = argv[1] + 8;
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

  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  const char* roots = getenv("SSL_CERT_DIR");
  if (roots == NULL || *roots == 0) roots = X509_get_default_cert_dir();
  if (context == NULL || SSL_CTX_load_verify_locations(context, NULL, roots) != 1) return 1;
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, NULL);
  SSL* ssl = SSL_new(context);
  if (ssl == NULL || SSL_set1_host(ssl, host) != 1 || SSL_set_fd(ssl, fd) != 1) return 1;
  if (SSL_connect(ssl) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  char request[1024];
  int length = snprintf(request, sizeof request,
                        "GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n", path,
                        host, port);
  if (SSL_write(ssl, request, length) != length) return 1;
  char answer[65536];
  size_t filled = 0;
  int n;
  while ((n = SSL_read(ssl, answer + filled, (int)(sizeof answer - 1 - filled))) > 0) {
    filled += (size_t)n;
    if (filled == sizeof answer - 1) filled = 0;
  }
  answer[filled] = 0;
  int ok = strncmp(answer, "HTTP/1.1 200", 12) == 0;
  SSL_shutdown(ssl);
  SSL_free(ssl);
  SSL_CTX_free(context);
  close(fd);
  return ok ? 0 : 1;
}
