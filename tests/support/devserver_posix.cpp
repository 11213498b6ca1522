#include "support/devserver.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmora::testing {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);

// Reads up to the first newline of `fd` within `limit`; "" on time-out or end of file.
std::string read_first_line(int fd, std::chrono::milliseconds limit) {
  // The deadline is fixed once and the time left is worked out on each pass, so a line arriving
  // byte by byte cannot stretch the wait beyond `limit`.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd fds{fd, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the deadline check, which decides whether to
    // give up.
    if (::poll(&fds, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return "";
    if (c == '\n') return line;
    line.push_back(c);
  }
}

httplib::Client admin_client(const std::string& url, const std::string& ca_file) {
  httplib::Client client(url);
  if (!ca_file.empty()) client.set_ca_cert_path(ca_file.c_str());
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(5));
  return client;
}

}  // namespace

std::string devserver_path() {
#ifdef VELMORA_DEVSERVER_PATH
  return VELMORA_DEVSERVER_PATH;
#else
  return "";
#endif
}

DevServer::DevServer(std::vector<std::string> extra_args, std::string ca_file)
    : ca_file_(std::move(ca_file)) {
  const std::string program = devserver_path();
  if (program.empty()) throw std::runtime_error("velmora-devserver was not built");
  int out_pipe[2];
  // Close-on-exec keeps both pipe ends out of the child; the dup2 below gives it a copy without
  // that flag as descriptor 1.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args{program, "--port", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  // The pointers reach into the strings of `args`, which must stay unchanged until posix_spawn
  // returns.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  const int spawned =
      ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  // With the parent's write end closed, a child that exits without printing gives end of file at
  // once instead of using up kStartLimit.
  stdout_fd_ = out_pipe[0];
  // A constructor that throws never runs the destructor, so each failure path from here on closes
  // the descriptor itself.
  if (spawned != 0) {
    ::close(stdout_fd_);
    throw std::runtime_error("could not start " + program);
  }
  url_ = read_first_line(stdout_fd_, kStartLimit);
  const std::string prefix =
      url_.starts_with("https:") ? "https://127.0.0.1:" : "http://127.0.0.1:";
  // The "" of a time-out or early exit fails this check too; the child may still be running, so it
  // is stopped before the throw.
  if (url_.rfind(prefix, 0) != 0) {
    stop();
    ::close(stdout_fd_);
    throw std::runtime_error("velmora-devserver did not print its URL");
  }
  port_ = std::stoi(url_.substr(prefix.size()));
}

DevServer::~DevServer() {
  stop();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

int DevServer::stop() {
  // After the first stop `pid_` is -1, so later calls return here; passing -1 to kill would signal
  // every process the user may signal.
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  pid_t done = 0;
  // WNOHANG makes waitpid return 0 while the child still runs, so `done` is 0 after the loop only
  // when SIGTERM did not end it in time.
  while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (done == 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  // Death by SIGKILL (9) gives 137; a child that handles SIGTERM and exits gives its own exit
  // code.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::string DevServer::admin_post(const std::string& path, const std::string& body) {
  auto client = admin_client(url_, ca_file_);
  auto res = client.Post(path.c_str(), body, "application/json");
  // `res` is empty when no response came at all, so the message includes a body only when there is
  // one.
  if (!res || res->status != 200) {
    throw std::runtime_error("devserver admin call " + path + " failed" +
                             (res ? ": " + res->body : std::string()));
  }
  return res->body;
}

void DevServer::inject(const std::string& method, const std::string& path, int status,
                       const std::string& body, int count, int delay_ms) {
  const nlohmann::json request = {{"method", method}, {"path", path},   {"status", status},
                                  {"body", body},     {"count", count}, {"delay_ms", delay_ms}};
  admin_post("/__admin/inject", request.dump());
}

void DevServer::inject_fault(const std::string& method, const std::string& path,
                             const std::string& fault, int count, const std::string& location,
                             int status, const std::string& body, int delay_ms) {
  const nlohmann::json request = {{"method", method},     {"path", path},        {"fault", fault},
                                  {"count", count},       {"status", status},    {"body", body},
                                  {"location", location}, {"delay_ms", delay_ms}};
  admin_post("/__admin/inject", request.dump());
}

void DevServer::expire_route_tokens() { admin_post("/__admin/expire-route-tokens", "{}"); }

void DevServer::reset() { admin_post("/__admin/reset", "{}"); }

nlohmann::json DevServer::request_log() {
  auto client = admin_client(url_, ca_file_);
  auto res = client.Get("/__admin/requests");
  if (!res || res->status != 200) throw std::runtime_error("devserver request log unavailable");
  // Bad JSON gives a discarded value instead of a parse exception, so it ends in the same
  // runtime_error as a missing list.
  auto log = nlohmann::json::parse(res->body, nullptr, false);
  if (log.is_discarded() || !log.contains("requests")) {
    throw std::runtime_error("devserver request log is not JSON");
  }
  return log["requests"];
}

std::vector<std::string> DevServer::requests() {
  std::vector<std::string> out;
  for (const auto& entry : request_log()) {
    out.push_back(entry.value("method", "") + " " + entry.value("path", ""));
  }
  return out;
}

void DevServer::clear_requests() {
  auto client = admin_client(url_, ca_file_);
  auto res = client.Delete("/__admin/requests");
  if (!res || res->status != 200) throw std::runtime_error("devserver log could not be cleared");
}

}  // namespace velmora::testing
