// A real Mosquitto broker for tests and benchmarks: /usr/sbin/mosquitto on a
// free loopback port, its configuration, password file, persistence and log in
// a scratch folder that goes with the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tgf::test {

class MosquittoBroker {
 public:
  struct Options {
    // Keeps subscriptions and queued messages of persistent sessions across a
    // restart (saved when the broker stops).
    bool persistence = false;
    // Non-empty: anonymous clients are refused and only this user logs in.
    std::string user;
    std::string password;
    // Non-empty: the listener speaks TLS with this certificate and key (PEM).
    std::string tls_cert;
    std::string tls_key;
    // Non-empty: anonymous clients are refused and these files, made by the
    // test, say who logs in and who may read and write what (user is unused).
    std::string password_file;
    std::string acl_file;
  };

  explicit MosquittoBroker(Options options);
  MosquittoBroker() : MosquittoBroker(Options{}) {}
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Starts the broker and waits until it accepts connections. Empty when it
  // runs, else what went wrong (missing program, its log).
  std::string start();
  // Stops it (SIGTERM) and waits for it to end; the port stays the same for
  // the next start.
  void stop();
  // Takes other TLS files for the next start.
  void set_tls(std::string cert, std::string key) {
    options_.tls_cert = std::move(cert);
    options_.tls_key = std::move(key);
  }
  // Writes a new password file for the user and makes the running broker read
  // it again (SIGHUP).
  std::string change_password(const std::string& password);

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  const std::string& folder() const { return dir_; }
  std::string log_text() const;

  static constexpr const char* program = "/usr/sbin/mosquitto";

 private:
  std::string launch();
  std::string write_password_file(const std::string& password);

  Options options_;
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool started_once_ = false;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int free_loopback_port();

// Runs a program to its end, its output discarded; its exit status, or -1
// when it did not start or did not exit normally.
int run_program(const std::vector<std::string>& args);

}  // namespace tgf::test
