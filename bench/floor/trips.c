/* The round trips of a floor program; see trips.h. */
#define _GNU_SOURCE
#include "trips.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

enum {
  kMaxPath = 1024,
  kFirstBuffer = 65536,
  kMaxHead = 1 << 20,
  kMaxAnswer = 64 << 20,
};

static int usage(const char* program, const char* scheme, const char* problem) {
  if (problem != NULL) fprintf(stderr, "%s: %s\n", program, problem);
  fprintf(stderr,
          "usage: %s [--parallel] [--save FILE] [--exec AGENT] %s://HOST:PORT/PATH [URL...]\n",
          program, scheme);
  return 2;
}

/* SCHEME://IPV4[:PORT][/PATH] into `target`; 0, or -1 when it is not one. */
static int parse_url(const char* url, const char* scheme, int default_port,
                     struct floor_target* target) {
  const size_t scheme_size = strlen(scheme);
  if (strncmp(url, scheme, scheme_size) != 0 || strncmp(url + scheme_size, "://", 3) != 0) {
    return -1;
  }
  const char* rest = url + scheme_size + 3;
  const char* slash = strchr(rest, '/');
  const char* end = slash != NULL ? slash : rest + strlen(rest);
  const char* path = slash != NULL ? slash : "/";
  const char* colon = memchr(rest, ':', (size_t)(end - rest));
  const char* host_end = colon != NULL ? colon : end;
  if (host_end == rest || (size_t)(host_end - rest) >= sizeof target->host) return -1;
  memcpy(target->host, rest, (size_t)(host_end - rest));
  target->host[host_end - rest] = 0;
  struct in_addr address;
  if (inet_pton(AF_INET, target->host, &address) != 1) return -1;
  target->port = default_port;
  if (colon != NULL) {
    char* port_end = NULL;
    const long port = strtol(colon + 1, &port_end, 10);
    if (port_end != end || port < 1 || port > 65535) return -1;
    target->port = (int)port;
  }
  if (strlen(path) >= kMaxPath) return -1;
  target->path = path;
  return 0;
}

int floor_parse(int argc, char** argv, const char* scheme, int default_port,
                struct floor_plan* plan) {
  memset(plan, 0, sizeof *plan);
  const char* slash = argc > 0 ? strrchr(argv[0], '/') : NULL;
  plan->program = slash != NULL ? slash + 1 : argc > 0 ? argv[0] : "floor";
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (strcmp(argv[i], "--parallel") == 0) {
      plan->parallel = 1;
    } else if (strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
      plan->save = argv[++i];
    } else if (strcmp(argv[i], "--exec") == 0 && i + 1 < argc) {
      plan->exec = argv[++i];
    } else if (strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else {
      return usage(plan->program, scheme, NULL);
    }
  }
  if (i >= argc) return usage(plan->program, scheme, NULL);
  plan->count = argc - i;
  plan->targets = calloc((size_t)plan->count, sizeof *plan->targets);
  if (plan->targets == NULL) return usage(plan->program, scheme, "out of memory");
  for (int k = 0; k < plan->count; ++k) {
    char problem[64 + kMaxPath];
    struct floor_target* target = &plan->targets[k];
    if (parse_url(argv[i + k], scheme, default_port, target) != 0) {
      snprintf(problem, sizeof problem, "not a %s URL with an IPv4 host: %.*s", scheme, kMaxPath,
               argv[i + k]);
      floor_plan_free(plan);
      return usage(plan->program, scheme, problem);
    }
    if (strcmp(target->host, plan->targets[0].host) != 0 || target->port != plan->targets[0].port) {
      floor_plan_free(plan);
      return usage(plan->program, scheme, "every URL must name the same host and port");
    }
  }
  return 0;
}

void floor_plan_free(struct floor_plan* plan) {
  free(plan->targets);
  plan->targets = NULL;
  plan->count = 0;
}

/* One connection's bytes: what has been read and not yet consumed. */
struct connection {
  const char* program;
  const struct floor_transport* transport;
  void* io;
  char* buffer;
  size_t capacity;
  size_t filled;
};

static int fail(const char* program, const char* what, const char* path) {
  fprintf(stderr, "%s: %s %s\n", program, what, path);
  return -1;
}

static int make_room(struct connection* c, size_t need) {
  if (need <= c->capacity) return 0;
  size_t capacity = c->capacity * 2 > need ? c->capacity * 2 : need;
  char* grown = realloc(c->buffer, capacity);
  if (grown == NULL) return -1;
  c->buffer = grown;
  c->capacity = capacity;
  return 0;
}

/* Reads more bytes into the buffer; the count, 0 at the end of the stream, -1 on an error. */
static ssize_t read_more(struct connection* c) {
  if (c->filled == c->capacity && make_room(c, c->capacity + 1) != 0) return -1;
  const ssize_t n = c->transport->receive(c->io, c->buffer + c->filled, c->capacity - c->filled);
  if (n > 0) c->filled += (size_t)n;
  return n;
}

static int send_all(struct connection* c, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = c->transport->send(c->io, data, size);
    if (n <= 0) return -1;
    data += n;
    size -= (size_t)n;
  }
  return 0;
}

/* Content-Length of the head buffer[0, head_size), or -1 when it has none, or says it in a way
 * this program does not take (chunked, several lengths). */
static long long content_length(const char* head, size_t head_size) {
  long long length = -1;
  const char* line = (const char*)memmem(head, head_size, "\r\n", 2) + 2;
  const char* end = head + head_size - 2;
  while (line < end) {
    const char* line_end = memmem(line, (size_t)(end - line) + 2, "\r\n", 2);
    static const char kLength[] = "content-length:";
    static const char kEncoding[] = "transfer-encoding:";
    if ((size_t)(line_end - line) > sizeof kEncoding - 1 &&
        strncasecmp(line, kEncoding, sizeof kEncoding - 1) == 0) {
      return -1;
    }
    if ((size_t)(line_end - line) > sizeof kLength - 1 &&
        strncasecmp(line, kLength, sizeof kLength - 1) == 0) {
      const char* digits = line + sizeof kLength - 1;
      while (*digits == ' ' || *digits == '\t') ++digits;
      long long value = 0;
      const char* p = digits;
      for (; p < line_end && *p >= '0' && *p <= '9' && value <= kMaxAnswer; ++p) {
        value = value * 10 + (*p - '0');
      }
      while (p < line_end && (*p == ' ' || *p == '\t')) ++p;
      if (p == digits || p != line_end || (length >= 0 && length != value)) return -1;
      length = value;
    }
    line = line_end + 2;
  }
  return length;
}

/* Reads one answer whole: a 200 with a Content-Length and all of its body. Sets *body_start
 * and *answer_size (head and body) within the buffer; 0, or -1 after saying why. */
static int read_answer(struct connection* c, const char* path, size_t* body_start,
                       size_t* answer_size) {
  const char* found;
  while ((found = c->filled >= 4 ? memmem(c->buffer, c->filled, "\r\n\r\n", 4) : NULL) == NULL) {
    if (c->filled >= kMaxHead) return fail(c->program, "an answer head too long for", path);
    const ssize_t n = read_more(c);
    if (n <= 0) {
      return fail(
          c->program,
          n == 0 ? "the connection ended before the answer for" : "cannot read the answer for",
          path);
    }
  }
  const size_t head_size = (size_t)(found - c->buffer) + 4;
  if (strncmp(c->buffer, "HTTP/1.1 200", 12) != 0 ||
      (c->buffer[12] != ' ' && c->buffer[12] != '\r')) {
    const char* line_end = memchr(c->buffer, '\r', head_size);
    fprintf(stderr, "%s: %s answered %.*s\n", c->program, path, (int)(line_end - c->buffer),
            c->buffer);
    return -1;
  }
  const long long length = content_length(c->buffer, head_size);
  if (length < 0 || length > kMaxAnswer) {
    return fail(c->program, "no single Content-Length (of at most 64 MiB) in the answer for", path);
  }
  const size_t total = head_size + (size_t)length;
  if (make_room(c, total) != 0) return fail(c->program, "out of memory for the answer for", path);
  while (c->filled < total) {
    if (read_more(c) <= 0) return fail(c->program, "the answer ended early for", path);
  }
  *body_start = head_size;
  *answer_size = total;
  return 0;
}

/* Writes `data` to `file` as the program saves its configuration: a new file beside it
 * (O_EXCL, mode 0600), written and flushed to disk, renamed over `file`, then the folder
 * flushed so that the rename holds too. 0, or -1 after saying why. */
static int save_durably(const char* program, const char* file, const char* data, size_t size) {
  char folder[PATH_MAX];
  const char* slash = strrchr(file, '/');
  if (slash == NULL) {
    strcpy(folder, ".");
  } else {
    const size_t length = slash == file ? 1 : (size_t)(slash - file);
    if (length >= sizeof folder) return fail(program, "a path too long:", file);
    memcpy(folder, file, length);
    folder[length] = 0;
  }
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  char temporary[PATH_MAX + 16];
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random) {
      return fail(program, "no random name for a file beside", file);
    }
    char name[sizeof random + 1];
    for (size_t i = 0; i < sizeof random; ++i) name[i] = kLetters[random[i] % 62];
    name[sizeof random] = 0;
    snprintf(temporary, sizeof temporary, "%s/.tmp%s", folder, name);
    fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    fprintf(stderr, "%s: cannot create a file beside %s: %s\n", program, file, strerror(errno));
    return -1;
  }
  int ok = 1;
  while (ok && size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      data += n;
      size -= (size_t)n;
    }
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary, file) == 0;
  if (!ok) {
    fprintf(stderr, "%s: cannot save %s: %s\n", program, file, strerror(errno));
    unlink(temporary);
    return -1;
  }
  const int directory = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0 || fsync(directory) != 0) {
    fprintf(stderr, "%s: cannot flush the folder of %s: %s\n", program, file, strerror(errno));
    if (directory >= 0) close(directory);
    return -1;
  }
  close(directory);
  return 0;
}

/* One connection and the requests made on it. */
struct trip {
  const struct floor_plan* plan;
  const struct floor_transport* transport;
  void* shared;
  const struct floor_target* targets;
  int count;
  const char* save;
  int status;
};

static int make_requests(struct connection* c, const struct trip* trip) {
  for (int k = 0; k < trip->count; ++k) {
    const struct floor_target* target = &trip->targets[k];
    char request[kMaxPath + 512];
    const int length =
        snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s:%d\r\n%s\r\n", target->path,
                 target->host, target->port, k + 1 == trip->count ? "Connection: close\r\n" : "");
    if (send_all(c, request, (size_t)length) != 0) {
      return fail(c->program, "cannot send the request for", target->path);
    }
    size_t body_start = 0;
    size_t answer_size = 0;
    if (read_answer(c, target->path, &body_start, &answer_size) != 0) return -1;
    if (k == 0 && trip->save != NULL &&
        save_durably(c->program, trip->save, c->buffer + body_start, answer_size - body_start) !=
            0) {
      return -1;
    }
    memmove(c->buffer, c->buffer + answer_size, c->filled - answer_size);
    c->filled -= answer_size;
  }
  return 0;
}

static void* run_trip(void* argument) {
  struct trip* trip = argument;
  const char* program = trip->plan->program;
  const struct floor_target* first = &trip->targets[0];
  trip->status = 1;
  struct sockaddr_in address = {.sin_family = AF_INET,
                                .sin_port = htons((unsigned short)first->port)};
  inet_pton(AF_INET, first->host, &address.sin_addr);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    fprintf(stderr, "%s: cannot connect to %s:%d: %s\n", program, first->host, first->port,
            strerror(errno));
    if (fd >= 0) close(fd);
    return NULL;
  }
  struct connection c = {.program = program, .transport = trip->transport};
  c.io = trip->transport->open(trip->shared, fd, first->host);
  if (c.io != NULL) {
    c.buffer = malloc(kFirstBuffer);
    c.capacity = c.buffer != NULL ? kFirstBuffer : 0;
    if (c.buffer != NULL && make_requests(&c, trip) == 0) trip->status = 0;
    trip->transport->close(c.io);
  }
  free(c.buffer);
  close(fd);
  return NULL;
}

static int run_trips(const struct floor_plan* plan, const struct floor_transport* transport,
                     void* shared) {
  if (!plan->parallel || plan->count == 1) {
    struct trip trip = {plan, transport, shared, plan->targets, plan->count, plan->save, 1};
    run_trip(&trip);
    return trip.status;
  }
  struct trip* trips = calloc((size_t)plan->count, sizeof *trips);
  pthread_t* threads = calloc((size_t)plan->count, sizeof *threads);
  int* started = calloc((size_t)plan->count, sizeof *started);
  if (trips == NULL || threads == NULL || started == NULL) {
    fprintf(stderr, "%s: out of memory\n", plan->program);
    free(trips);
    free(threads);
    free(started);
    return 1;
  }
  for (int k = 0; k < plan->count; ++k) {
    trips[k] =
        (struct trip){plan, transport, shared, &plan->targets[k], 1, k == 0 ? plan->save : NULL, 1};
  }
  // Every other connection on a thread of its own, then the first on this one.
  for (int k = 1; k < plan->count; ++k) {
    started[k] = pthread_create(&threads[k], NULL, run_trip, &trips[k]) == 0;
    if (!started[k]) fprintf(stderr, "%s: cannot start a thread\n", plan->program);
  }
  run_trip(&trips[0]);
  int status = trips[0].status;
  for (int k = 1; k < plan->count; ++k) {
    if (started[k]) pthread_join(threads[k], NULL);
    if (!started[k] || trips[k].status != 0) status = 1;
  }
  free(trips);
  free(threads);
  free(started);
  return status;
}

int floor_run(const struct floor_plan* plan, const struct floor_transport* transport,
              void* shared) {
  const int status = run_trips(plan, transport, shared);
  if (status != 0 || plan->exec == NULL) return status;
  execl(plan->exec, plan->exec, (char*)NULL);
  fprintf(stderr, "%s: cannot run %s: %s\n", plan->program, plan->exec, strerror(errno));
  return 1;
}
