/* The round trips a floor program makes, whatever carries them: the command line, HTTP/1.1
 * requests answered by their Content-Length on kept-alive connections, one connection or one
 * per URL in threads of their own, and the durable save of the first answer. The transport
 * (plain socket or TLS) is the program's own, handed in as a table of functions.
 *
 *   PROGRAM [--parallel] [--save FILE] [--exec AGENT] URL [URL...]
 *
 * Without --parallel: one connection, each URL's path requested on it in turn, the last
 * request saying `Connection: close`. With --parallel: each URL on a connection of its own, in
 * a thread of its own, all started at once (the first on the calling thread). With --save
 * FILE: the first answer's body is written durably to FILE (a temporary file in FILE's folder,
 * written, flushed to disk, renamed over FILE, the folder flushed) before the next request on
 * that connection. With --exec AGENT: once every answer is in, the program becomes AGENT (run
 * with no arguments), as `vl codex` becomes the agent it starts. Every URL names the same host
 * and port.
 *
 * Status 0 when every answer was a complete 200, 1 on any failure (said on stderr), 2 on a
 * wrong command line. */
#ifndef VELMORA_BENCH_FLOOR_TRIPS_H
#define VELMORA_BENCH_FLOOR_TRIPS_H

#include <stddef.h>
#include <sys/types.h>

struct floor_target {
  char host[256];
  int port;
  const char* path;
};

struct floor_plan {
  const char* program; /* for messages */
  int parallel;
  const char* save;
  const char* exec; /* the program to become after the trips; NULL for none */
  int count;
  struct floor_target* targets; /* count of them, owned by the plan */
};

struct floor_transport {
  /* Wraps the connected socket `fd` to `host` (shared: what main handed to floor_run); NULL
   * on failure, said on stderr. Closes nothing on failure: the caller closes fd. */
  void* (*open)(void* shared, int fd, const char* host);
  /* Bytes written (at least one), or -1. */
  ssize_t (*send)(void* connection, const char* data, size_t size);
  /* Bytes read, 0 at the end of the stream, -1 on an error. */
  ssize_t (*receive)(void* connection, char* buffer, size_t size);
  /* Ends the connection politely and frees what open made; fd stays open. */
  void (*close)(void* connection);
};

/* Reads the command line into `plan`: 0, or 2 after a usage line on stderr. `scheme` is
 * "http" or "https", `default_port` the port of a URL that names none. */
int floor_parse(int argc, char** argv, const char* scheme, int default_port,
                struct floor_plan* plan);

/* Makes the plan's round trips over `transport`: the program's status (0 or 1). With an agent
 * to become, returns only when the trips or the exec failed. */
int floor_run(const struct floor_plan* plan, const struct floor_transport* transport, void* shared);

void floor_plan_free(struct floor_plan* plan);

#endif
