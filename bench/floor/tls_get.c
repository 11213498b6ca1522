/* The floor of a network command over https: TLS handshakes with OpenSSL directly, under the
 * system's OpenSSL configuration (openssl.cnf: versions, groups, ciphers), verifying the server
 * against a hashed directory of roots read lazily, as vl does (SSL_CERT_DIR, else OpenSSL's
 * default directory), then GETs read to their end, made as trips.h describes (one request by
 * default; several in turn on one kept-alive connection; --parallel, each on its own connection
 * and thread; --save, the first answer saved durably). Every connection shares one SSL_CTX, the
 * least a program can do: one context, one lookup of the roots; each has its own SSL.
 *   tls_get [--parallel] [--save FILE] https://127.0.0.1:PORT/PATH [URL...] */
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>

#include "trips.h"

static void* open_tls(void* shared, int fd, const char* host) {
  SSL* ssl = SSL_new(shared);
  if (ssl == NULL || SSL_set1_host(ssl, host) != 1 || SSL_set_fd(ssl, fd) != 1 ||
      SSL_connect(ssl) != 1) {
    ERR_print_errors_fp(stderr);
    SSL_free(ssl);
    return NULL;
  }
  return ssl;
}

static ssize_t send_tls(void* connection, const char* data, size_t size) {
  const int n = SSL_write(connection, data, size > 1 << 30 ? 1 << 30 : (int)size);
  return n > 0 ? n : -1;
}

static ssize_t receive_tls(void* connection, char* buffer, size_t size) {
  const int n = SSL_read(connection, buffer, size > 1 << 30 ? 1 << 30 : (int)size);
  if (n > 0) return n;
  return SSL_get_error(connection, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

static void close_tls(void* connection) {
  SSL_shutdown(connection);
  SSL_free(connection);
}

int main(int argc, char** argv) {
  struct floor_plan plan;
  if (floor_parse(argc, argv, "https", 443, &plan) != 0) return 2;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  const char* roots = getenv("SSL_CERT_DIR");
  if (roots == NULL || *roots == 0) roots = X509_get_default_cert_dir();
  if (context == NULL || SSL_CTX_load_verify_locations(context, NULL, roots) != 1) {
    ERR_print_errors_fp(stderr);
    SSL_CTX_free(context);
    floor_plan_free(&plan);
    return 1;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, NULL);
  const struct floor_transport tls = {open_tls, send_tls, receive_tls, close_tls};
  const int status = floor_run(&plan, &tls, context);
  SSL_CTX_free(context);
  floor_plan_free(&plan);
  return status;
}
