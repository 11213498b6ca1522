/* The floor of a network command over plain http: GETs on a socket to a loopback server, each
 * answer read to its end, made as trips.h describes (one request by default; several in turn
 * on one kept-alive connection; --parallel, each on its own connection and thread; --save, the
 * first answer saved durably).
 *   http_get [--parallel] [--save FILE] http://127.0.0.1:PORT/PATH [URL...] */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "trips.h"

static void* open_plain(void* shared, int fd, const char* host) {
  (void)shared;
  (void)host;
  int* connection = malloc(sizeof *connection);
  if (connection == NULL) {
    fputs("http_get: out of memory\n", stderr);
    return NULL;
  }
  *connection = fd;
  return connection;
}

static ssize_t send_plain(void* connection, const char* data, size_t size) {
  const ssize_t n = write(*(int*)connection, data, size);
  return n > 0 ? n : -1;
}

static ssize_t receive_plain(void* connection, char* buffer, size_t size) {
  return read(*(int*)connection, buffer, size);
}

static void close_plain(void* connection) { free(connection); }

int main(int argc, char** argv) {
  struct floor_plan plan;
  if (floor_parse(argc, argv, "http", 80, &plan) != 0) return 2;
  const struct floor_transport plain = {open_plain, send_plain, receive_plain, close_plain};
  const int status = floor_run(&plan, &plain, NULL);
  floor_plan_free(&plan);
  return status;
}
