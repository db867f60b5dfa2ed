/*
 * Runs a private mosquitto broker for tests on a loopback port, inside a scratch folder that the
 * destructor removes. The constructor picks the folder and a free port. start writes a config from
 * the options into that folder, spawns the broker and waits until its log says it is running and
 * the port accepts connections. stop sends SIGTERM and falls back to SIGKILL after 20 s. The
 * password file, log and captured stderr all sit in the folder, and log_text joins the last two
 * for error messages.
 */
#include "mosquitto_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

// Spawned programs are given this process's environment.
extern char** environ;

namespace tgf::test {
namespace {

using namespace std::chrono_literals;

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// True only if a TCP connect to the loopback port succeeds; the socket is closed either way.
bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in a = loopback(port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

// posix_spawn does not search PATH, so args[0] must be a full path. Both stdout and stderr go to
// /dev/null. Returns the exit code, or -1 if the program could not be spawned or did not exit
// normally.
int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&io, 1, 2);
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &io, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&io);
  if (spawned != 0) return -1;
  int status = 0;
  // Waits again when a signal interrupts waitpid.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns 0 on any failure; start treats port 0 as having no port.
int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  close(fd);
  return ntohs(a.sin_port);
}

MosquittoBroker::MosquittoBroker(Options options) : options_(std::move(options)) {
  std::string templ = (std::filesystem::temp_directory_path() / "tgf-broker-XXXXXX").string();
  // dir_ stays empty if mkdtemp fails, and start then refuses to run.
  if (mkdtemp(templ.data())) dir_ = templ;
  port_ = free_loopback_port();
}

MosquittoBroker::~MosquittoBroker() {
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string MosquittoBroker::write_password_file(const std::string& password) {
  const std::string file = dir_ + "/passwd";
  // The old file is removed so that -c creates a new one holding only this user.
  std::filesystem::remove(file);
  if (run_program({"/usr/bin/mosquitto_passwd", "-b", "-c", file, options_.user, password}) != 0)
    return "mosquitto_passwd could not write " + file + " (apt-get install mosquitto)";
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return {};
}

std::string MosquittoBroker::start() {
  if (running()) return {};
  if (access(program, X_OK) != 0)
    return std::string(program) + " is missing: install the broker (apt-get install mosquitto)";
  if (dir_.empty() || port_ == 0) return "no scratch folder or free port for the broker";
  std::string error = launch();
  // Tests run side by side: another one's broker may have taken the port
  // between the look-up and the start. A restart keeps its port.
  for (int i = 0; i < 5 && !error.empty() && !started_once_ && error.find("in use") != std::string::npos; ++i) {
    port_ = free_loopback_port();
    std::filesystem::remove(dir_ + "/mosquitto.log");
    error = launch();
  }
  if (error.empty()) started_once_ = true;
  return error;
}

std::string MosquittoBroker::launch() {

  std::ostringstream conf;
  conf << "listener " << port_ << " 127.0.0.1\n";
  if (!options_.tls_cert.empty())
    conf << "certfile " << options_.tls_cert << "\nkeyfile " << options_.tls_key << "\n";
  if (const passwd* pw = getpwuid(getuid())) conf << "user " << pw->pw_name << "\n";  // no drop to 'mosquitto'
  conf << "persistence " << (options_.persistence ? "true" : "false") << "\n";
  if (options_.persistence) conf << "persistence_location " << dir_ << "/\n";
  // Tests and benchmarks count every message: no limit on what waits for a
  // slow or reconnecting subscriber.
  conf << "max_queued_messages 0\n";
  conf << "log_dest file " << dir_ << "/mosquitto.log\n";
  conf << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
  // The broker's own password file is used when one is given, along with an optional ACL. With no
  // user, anonymous access is allowed. Otherwise a password file for the user is written in the
  // folder once and kept across restarts.
  if (!options_.password_file.empty()) {
    conf << "allow_anonymous false\npassword_file " << options_.password_file << "\n";
    if (!options_.acl_file.empty()) conf << "acl_file " << options_.acl_file << "\n";
  } else if (options_.user.empty()) {
    conf << "allow_anonymous true\n";
  } else {
    if (!std::filesystem::exists(dir_ + "/passwd")) {
      if (auto e = write_password_file(options_.password); !e.empty()) return e;
    }
    conf << "allow_anonymous false\npassword_file " << dir_ << "/passwd\n";
  }
  const std::string conf_path = dir_ + "/mosquitto.conf";
  std::ofstream(conf_path) << conf.str();

  auto own_log = [&] {
    std::ifstream in(dir_ + "/mosquitto.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The readiness search below starts at this offset, so an earlier run's line cannot count.
  const size_t log_before = own_log().size();  // a restart appends to the same log
  std::string p = program, c = "-c";
  std::string cp = conf_path;
  char* argv[] = {p.data(), c.data(), cp.data(), nullptr};
  // What it says before its log file is open goes to a file beside it.
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  const std::string out = dir_ + "/stderr.txt";
  // O_APPEND keeps earlier runs' output when the broker restarts.
  posix_spawn_file_actions_addopen(&io, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&io, 1, 2);
  const int spawned = posix_spawn(&pid_, program, &io, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&io);
  if (spawned != 0) {
    pid_ = -1;
    return std::string("could not start ") + program;
  }
  // Ready when it says so in its log (after its listener is open) and the
  // port answers; a port answering for someone else's broker is not enough.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    int status;
    // The broker has already exited and been reaped, so pid_ is cleared and stop will not signal
    // it.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return "mosquitto ended at start; its log:\n" + log_text();
    }
    if (own_log().find(" running", log_before) != std::string::npos && accepts(port_)) return {};
    std::this_thread::sleep_for(20ms);
  }
  // On timeout the half-started broker is stopped before the error is returned.
  stop();
  return "mosquitto did not accept connections on port " + std::to_string(port_) + "; its log:\n" + log_text();
}

// Does nothing when no broker runs. Otherwise it polls every 10 ms for up to 20 s after SIGTERM,
// then kills and waits. pid_ becomes -1, so a second stop or the destructor does nothing.
void MosquittoBroker::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + 20s;
  int status;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}

std::string MosquittoBroker::change_password(const std::string& password) {
  if (auto e = write_password_file(password); !e.empty()) return e;
  // SIGHUP goes only to a running broker; a stopped one finds the rewritten file at its next
  // launch.
  if (pid_ > 0) kill(pid_, SIGHUP);
  return {};
}

// Stderr output comes first, then the log; a file that does not exist is skipped.
std::string MosquittoBroker::log_text() const {
  std::ostringstream s;
  for (const char* name : {"/stderr.txt", "/mosquitto.log"}) {
    std::ifstream in(dir_ + name);
    if (in) s << in.rdbuf();
  }
  return s.str();
}

}  // namespace tgf::test
