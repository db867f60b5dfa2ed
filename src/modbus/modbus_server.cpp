#include "modbus_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "register_map.h"

namespace tgf {
namespace {

using Steady = std::chrono::steady_clock;

// MBAP header: transaction id, protocol id (0), length of what follows, unit id.
constexpr std::size_t kHeader = 7;
constexpr std::size_t kMaxLength = 254;  // unit id + the largest PDU
// Unread bytes kept per client; beyond, the kernel's buffer holds the client back.
constexpr std::size_t kReadAhead = 4096;
// How often the loop wakes without traffic, to close stalled clients.
constexpr int kTurnMs = 200;

std::string errno_text(int err) { return std::strerror(err); }

// The exception codes the server answers with.
constexpr uint8_t kIllegalFunction = 0x01;
constexpr uint8_t kIllegalAddress = 0x02;
constexpr uint8_t kIllegalValue = 0x03;
constexpr uint8_t kGatewayTarget = 0x0B;
constexpr uint8_t kReadInputRegisters = 0x04;
constexpr int kMaxReadCount = 125;

// One kind of trouble in the log: the first at once, then at most one line a
// period with how many more came, so a client that misbehaves in a loop
// neither fills the log nor goes unmentioned.
struct Note {
  explicit Note(const char* w) : what(w) {}
  const char* what;  // "拒绝请求", …
  uint64_t unsaid = 0;
  std::string example;  // the latest one, for the line
  Steady::time_point said{};
  bool ever = false;
};

struct Client {
  int fd = -1;
  std::string peer;
  std::vector<uint8_t> buf;
  Steady::time_point last_active;
  Steady::time_point request_begun;  // when buf got its first byte of a pending request
};

}  // namespace

class ModbusServer::Impl {
 public:
  Impl(ModbusSettings s, LogSink log, ModbusServerOptions o) : s_(std::move(s)), log_(std::move(log)), o_(o) {
    if (o_.max_clients < 1) o_.max_clients = 1;
    if (o_.frames_per_turn < 1) o_.frames_per_turn = 1;
    idle_ = std::chrono::seconds(std::max(1, s_.idle_s));
  }

  ~Impl() { stop(); }

  bool start() {
    if (!s_.enabled || thread_.joinable()) return s_.enabled;
    const std::string where = s_.listen + ":" + std::to_string(s_.port);
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return fail("无法在 " + where + " 提供 Modbus TCP 服务：" + errno_text(errno));
    const int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(s_.port));
    inet_pton(AF_INET, s_.listen.c_str(), &addr.sin_addr);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      const int err = errno;
      std::string hint;
      if (err == EADDRINUSE) hint = "（端口已被其他程序占用，请在 [modbus] port 换一个端口）";
      if (err == EACCES) hint = "（1024 以下的端口需要 root 权限或 CAP_NET_BIND_SERVICE，请换用 1502 等端口）";
      if (err == EADDRNOTAVAIL) hint = "（本机没有这个地址，请检查 [modbus] listen）";
      return fail("无法在 " + where + " 提供 Modbus TCP 服务：" + errno_text(err) + hint);
    }
    if (listen(listen_fd_, 16) != 0) return fail("无法在 " + where + " 提供 Modbus TCP 服务：" + errno_text(errno));
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    bound_port_ = ntohs(addr.sin_port);

    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ctx_ = modbus_new_tcp(nullptr, 0);
    mapping_ = modbus_mapping_new_start_address(0, 0, 0, 0, 0, 0, 0, modbus::kRegisterCount);
    if (wake_fd_ < 0 || !ctx_ || !mapping_) return fail("无法启动 Modbus TCP 服务：内存或文件描述符不足");
    log("Modbus TCP：在 " + s_.listen + ":" + std::to_string(bound_port_.load()) + " 提供输入寄存器（功能码 04，单元 " +
        std::to_string(s_.unit) + "）");
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() {
    if (thread_.joinable()) {
      stopping_ = true;
      const uint64_t one = 1;
      [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
      thread_.join();
    }
    for (Client& c : clients_) close(c.fd);
    clients_.clear();
    clients_now_ = 0;
    close_fd(listen_fd_);
    close_fd(wake_fd_);
    if (ctx_) modbus_free(ctx_);
    ctx_ = nullptr;
    if (mapping_) modbus_mapping_free(mapping_);
    mapping_ = nullptr;
  }

  int bound_port() const { return bound_port_; }

  Stats stats() const {
    Stats st;
    st.clients = clients_now_;
    st.requests = requests_;
    st.exceptions = exceptions_;
    st.dropped = dropped_;
    st.evicted = evicted_;
    st.idle_closed = idle_closed_;
    return st;
  }

  // ---- listener side: a short lock, no allocation ----

  template <class F>
  void with_slot(int port, F f) {
    if (port < 1 || port > modbus::kMaxPort) return;
    std::lock_guard lock(mu_);
    f(slots_[port]);
  }

 private:
  bool fail(const std::string& line) {
    log(line);
    close_fd(listen_fd_);
    close_fd(wake_fd_);
    return false;
  }

  static void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  void log(const std::string& line) {
    if (log_) log_(line);
  }

  // Counts one event of a kind; logs it at once when the kind was quiet for a
  // period, else leaves it to flush_notes().
  void note(Note& n, std::string example, Steady::time_point now) {
    ++n.unsaid;
    n.example = std::move(example);
    if (!n.ever || now - n.said >= o_.log_every) say(n, now);
  }

  void say(Note& n, Steady::time_point now) {
    std::string line = "Modbus TCP：" + n.example;
    if (n.ever) {
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - n.said).count();
      line += "（过去 " + std::to_string(secs) + " 秒内" + n.what + "共 " + std::to_string(n.unsaid) + " 次）";
    } else {
      line += "（此类情况此后每分钟至多记录一行及其次数）";
    }
    log(line);
    n.ever = true;
    n.said = now;
    n.unsaid = 0;
  }

  void flush_notes(Steady::time_point now) {
    for (Note* n : {&refused_note_, &evicted_note_, &idle_note_, &garbage_note_, &unread_note_, &stalled_note_})
      if (n->unsaid > 0 && now - n->said >= o_.log_every) say(*n, now);
  }

  // ---- server thread ----

  void run() {
    std::vector<pollfd> fds;
    while (!stopping_) {
      fds.clear();
      fds.push_back({wake_fd_, POLLIN, 0});
      fds.push_back({listen_fd_, POLLIN, 0});
      bool pending = false;
      for (const Client& c : clients_) {
        // A client with a full read-ahead is not read until its requests are answered.
        fds.push_back({c.fd, static_cast<short>(c.buf.size() < kReadAhead ? POLLIN : 0), 0});
        pending = pending || complete_frame(c);
      }
      if (poll(fds.data(), fds.size(), pending ? 0 : kTurnMs) < 0 && errno != EINTR) break;
      if (fds[0].revents) {
        uint64_t n;
        [[maybe_unused]] auto r = read(wake_fd_, &n, sizeof n);
      }
      if (stopping_) break;
      snapshot_taken_ = false;
      const auto now = Steady::now();
      // Clients first: fds[2 + i] belongs to clients_[i] as they were when polled.
      for (std::size_t i = 0; i < clients_.size(); ++i) {
        Client& c = clients_[i];
        bool alive = true;
        if (fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR)) alive = receive(c, now);
        if (alive) alive = answer(c, now);
        if (alive) alive = !timed_out(c, now);
        if (!alive) {
          close(c.fd);
          c.fd = -1;
        }
      }
      std::erase_if(clients_, [](const Client& c) { return c.fd < 0; });
      if (fds[1].revents & POLLIN) accept_clients(now);
      clients_now_ = static_cast<int>(clients_.size());
      flush_notes(now);
    }
  }

  void accept_clients(Steady::time_point now) {
    for (;;) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;  // EAGAIN, or a connection that went before it was taken
      char ip[INET_ADDRSTRLEN] = "?";
      inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
      const std::string who = std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port));
      if (static_cast<int>(clients_.size()) >= o_.max_clients) {
        // Every slot taken: the client silent the longest goes, so that a
        // poller that asks always gets in and a socket that only sits does not
        // keep it out.
        auto oldest = std::min_element(clients_.begin(), clients_.end(), [](const Client& a, const Client& b) {
          return a.last_active < b.last_active;
        });
        const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - oldest->last_active).count();
        ++evicted_;
        note(evicted_note_, "已有 " + std::to_string(o_.max_clients) + " 个客户端连接，断开其中最久未发请求的 " +
                                oldest->peer + "（" + std::to_string(idle) + " 秒未发请求），让 " + who + " 连入",
             now);
        close(oldest->fd);
        clients_.erase(oldest);
      }
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      clients_.push_back(Client{fd, who, {}, now, now});
    }
  }

  // Reads what arrived, up to the read-ahead. False: the client closed or failed.
  bool receive(Client& c, Steady::time_point now) {
    uint8_t chunk[kReadAhead];
    const std::size_t room = kReadAhead - std::min(kReadAhead, c.buf.size());
    if (room == 0) return true;
    const ssize_t n = recv(c.fd, chunk, room, 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (c.buf.empty()) c.request_begun = now;
    c.buf.insert(c.buf.end(), chunk, chunk + n);
    c.last_active = now;
    return true;
  }

  static std::size_t frame_length(const Client& c) {
    if (c.buf.size() < 6) return 0;
    return kHeader - 1 + (std::size_t{c.buf[4]} << 8 | c.buf[5]);
  }

  static bool complete_frame(const Client& c) {
    const std::size_t n = frame_length(c);
    return n >= kHeader && c.buf.size() >= n;
  }

  // Answers up to frames_per_turn complete requests. False: garbage, or the
  // answer could not be written (a client that does not read its answers).
  bool answer(Client& c, Steady::time_point now) {
    for (int done = 0; done < o_.frames_per_turn && c.buf.size() >= kHeader; ++done) {
      const bool protocol_ok = c.buf[2] == 0 && c.buf[3] == 0;
      const std::size_t length = std::size_t{c.buf[4]} << 8 | c.buf[5];
      if (!protocol_ok || length < 2 || length > kMaxLength) {
        ++dropped_;
        note(garbage_note_, "客户端 " + c.peer + " 发来的不是 Modbus TCP 请求，已断开", now);
        return false;
      }
      const std::size_t n = kHeader - 1 + length;
      if (c.buf.size() < n) break;
      if (!reply(c, n, now)) {
        ++dropped_;
        note(unread_note_, "客户端 " + c.peer + " 不读取应答，已断开", now);
        return false;
      }
      c.buf.erase(c.buf.begin(), c.buf.begin() + static_cast<std::ptrdiff_t>(n));
      c.request_begun = now;
    }
    return true;
  }

  // Answers one complete request of n bytes. What the map refuses gets its
  // exception here, at once: libmodbus would wait out its response timeout
  // before such an answer, which suits a serial line and stalls every client
  // of a TCP server.
  bool reply(Client& c, std::size_t n, Steady::time_point now) {
    const uint8_t unit = c.buf[6];
    const uint8_t function = c.buf[7];
    const std::size_t pdu = n - kHeader;  // function code and data
    ++requests_;
    uint8_t code = 0;
    if (unit != s_.unit && unit != 0 && unit != 0xFF) {
      // Not ours: what a gateway answers for a unit that does not respond.
      code = kGatewayTarget;
    } else if (function != kReadInputRegisters) {
      code = kIllegalFunction;
    } else if (pdu != 5) {
      code = kIllegalValue;  // function 04 carries exactly an address and a count
    } else {
      const int address = c.buf[8] << 8 | c.buf[9];
      const int count = c.buf[10] << 8 | c.buf[11];
      if (count < 1 || count > kMaxReadCount)
        code = kIllegalValue;
      else if (address + count > modbus::kRegisterCount)
        code = kIllegalAddress;
    }
    if (code != 0) {
      ++exceptions_;
      note(refused_note_, "拒绝了客户端 " + c.peer + " 的请求（功能码 " + hex_byte(function) + "，异常码 " +
                              hex_byte(code) + "）",
           now);
      return send_exception(c, function, code);
    }
    take_snapshot();
    modbus_set_socket(ctx_, c.fd);
    const int rc = modbus_reply(ctx_, c.buf.data(), static_cast<int>(n), mapping_);
    modbus_set_socket(ctx_, -1);
    return rc >= 0;
  }

  static std::string hex_byte(uint8_t b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 0xF];
  }

  // The request's transaction and unit, the function with its high bit set (a
  // function of 0x80 or above keeps its own), and the code: nine bytes.
  static bool send_exception(const Client& c, uint8_t function, uint8_t code) {
    const uint8_t frame[9] = {c.buf[0], c.buf[1], 0, 0, 0, 3, c.buf[6], static_cast<uint8_t>(function | 0x80), code};
    return send(c.fd, frame, sizeof frame, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof frame);
  }

  // The image as of now, once per turn of the loop: the lock is held for the
  // copy of the slots only.
  void take_snapshot() {
    if (snapshot_taken_) return;
    snapshot_taken_ = true;
    {
      std::lock_guard lock(mu_);
      copy_ = slots_;
    }
    const auto now = Clock::now();
    for (int p = 0; p <= modbus::kMaxPort; ++p) {
      modbus::encode_port(copy_[p], now,
                          std::span<uint16_t, modbus::kRegistersPerPort>(mapping_->tab_input_registers +
                                                                          p * modbus::kRegistersPerPort,
                                                                          modbus::kRegistersPerPort));
    }
  }

  bool timed_out(const Client& c, Steady::time_point now) {
    if (!c.buf.empty() && now - c.request_begun > o_.frame_timeout) {
      ++dropped_;
      note(stalled_note_, "客户端 " + c.peer + " 的请求超过 " + std::to_string(o_.frame_timeout.count()) +
                              " 毫秒仍不完整，已断开",
           now);
      return true;
    }
    if (now - c.last_active <= idle_) return false;
    // A SCADA that went away leaves its socket so; the slot is wanted.
    ++idle_closed_;
    note(idle_note_, "客户端 " + c.peer + " 已 " + std::to_string(s_.idle_s) + " 秒未发请求，已断开（[modbus] idle_s）",
         now);
    return true;
  }

  const ModbusSettings s_;
  const LogSink log_;
  ModbusServerOptions o_;

  std::mutex mu_;
  std::array<modbus::PortSlot, modbus::kMaxPort + 1> slots_{};  // guarded by mu_

  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> bound_port_{0};
  std::atomic<int> clients_now_{0};
  std::atomic<uint64_t> requests_{0}, exceptions_{0}, dropped_{0}, evicted_{0}, idle_closed_{0};
  std::chrono::seconds idle_{60};

  // Server thread only.
  Note refused_note_{"拒绝请求"}, evicted_note_{"因连接已满断开客户端"}, idle_note_{"断开空闲客户端"},
      garbage_note_{"断开发送非 Modbus 数据的客户端"}, unread_note_{"断开不读取应答的客户端"},
      stalled_note_{"断开请求不完整的客户端"};

  // Server thread only (and start/stop around it).
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* mapping_ = nullptr;
  std::vector<Client> clients_;
  std::array<modbus::PortSlot, modbus::kMaxPort + 1> copy_{};
  bool snapshot_taken_ = false;
};

ModbusServer::ModbusServer(ModbusSettings settings, LogSink log, ModbusServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(log), options)) {}

ModbusServer::~ModbusServer() { stop(); }

bool ModbusServer::start() { return impl_->start(); }
void ModbusServer::stop() { impl_->stop(); }
int ModbusServer::bound_port() const { return impl_->bound_port(); }
ModbusServer::Stats ModbusServer::stats() const { return impl_->stats(); }

void ModbusServer::set_port_polled(int port, bool polled) {
  impl_->with_slot(port, [&](modbus::PortSlot& s) { s.polled = polled; });
}

void ModbusServer::set_definition_bad(int port, bool bad) {
  impl_->with_slot(port, [&](modbus::PortSlot& s) { s.definition_bad = bad; });
}

void ModbusServer::on_reading(const Reading& reading) {
  impl_->with_slot(reading.port, [&](modbus::PortSlot& s) { modbus::apply_reading(s, reading); });
}

void ModbusServer::on_port_state(const PortStateChange& change) {
  impl_->with_slot(change.port, [&](modbus::PortSlot& s) { modbus::apply_state(s, change.state); });
}

void ModbusServer::on_port_figures(const PortFigures& figures) {
  impl_->with_slot(figures.port, [&](modbus::PortSlot& s) { modbus::apply_figures(s, figures); });
}

}  // namespace tgf
