#include "acquisition.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cls_comm.h"
#include "cls_dev.h"
#include "convert.h"
#include "gbk.h"
#include "loss.h"
#include "messages.h"
#include "open_failure.h"
#include "port_list.h"
#include "profile.h"
#include "qt_text.h"
#include "time_of_day.h"

namespace tgf {

namespace {
std::mutex g_target_mutex;
Acquisition* g_target = nullptr;
// Ports whose block waits, in the order they came, and whether a message
// carrying them is on its way: one hand-off per batch, not per reply.
std::vector<int> g_waiting;
bool g_message_posted = false;
std::atomic<long> g_callback_calls{0};

bool valid_port(int port) { return port >= 0 && port < 256; }

int8_t state_index(PortState s) { return static_cast<int8_t>(s); }

std::string dec(long long n) { return std::to_string(n); }

// A decimal number as the panel shows it, or NaN for a text such as a total
// whose nibbles were above 9.
double number_or_nan(const std::string& text) {
  if (text.empty()) return std::nan("");
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return std::nan("");
  return std::strtod(text.c_str(), nullptr);
}
}  // namespace

void set_timer_interval(QTimer* t, int ms) {
  if (!t) return;
  if (ms <= 0) {
    t->stop();
    t->setInterval(0);
    return;
  }
  t->setInterval(ms);
  t->start();
}

long receive_callback_calls() { return g_callback_calls.load(std::memory_order_relaxed); }

void attach_receive_target(Acquisition* target) {
  std::lock_guard lock(g_target_mutex);
  g_target = target;
  g_waiting.clear();
  g_message_posted = false;
}

void receive_callback(int port) {
  // May run on the driver's thread: it only queues the message. The lock keeps
  // the target from being detached between the test and the post.
  g_callback_calls.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(g_target_mutex);
  if (!g_target) return;
  g_waiting.push_back(port);
  if (g_message_posted) return;
  g_message_posted = true;
  QCoreApplication::postEvent(g_target, new WindowMessage(WM_DATA_RECEIVED, -1, 0));
}

Acquisition::Acquisition(AcquisitionView* view, QObject* parent) : QObject(parent), view_(view) {
  comm = std::make_unique<CMyComm>(0, receive_callback);
  reported_.fill(-1);
  poll_timer = new QTimer(this);
  miss_timer = new QTimer(this);
  // A poll pass must never start before the previous one's period is over: a
  // precise timer is never early, and each tick re-arms it from now.
  poll_timer->setTimerType(Qt::PreciseTimer);
  connect(poll_timer, &QTimer::timeout, this, &Acquisition::poll_tick);
  connect(miss_timer, &QTimer::timeout, this, &Acquisition::miss_tick);
}

Acquisition::~Acquisition() {
  close_ports();
  release_devices();
}

void Acquisition::set_line_settings(int baud_code, int data_bits_code, int parity_index) {
  comm->baud_code = baud_code;
  comm->data_bits_code = data_bits_code;
  comm->parity_index = parity_index;
}

void Acquisition::build_port_filter(bool filter_on, int ig_type, const std::string& ports_gbk) {
  ig_type_ = ig_type;
  ig_flags.fill(0);
  if (!filter_on) return;
  const uint8_t listed = ig_type == 1 ? 0 : 1;
  if (ig_type == 1) ig_flags.fill(1);
  // A list the settings page would refuse now (saved by an older version or
  // edited by hand) still counts for its good tokens, but never silently.
  std::vector<std::string> lowered;
  const auto bad = mark_port_list(ports_gbk, ig_flags, listed, &lowered);
  for (const std::string& range : lowered)
    log_event(utf8_to_gbk("串口列表中的 \"") + range + utf8_to_gbk("\" 按 \"") + lowered_range_text(range) +
              utf8_to_gbk("\" 读取（串口号最大 255），请在设置页改正"));
  if (bad)
    log_event(utf8_to_gbk("串口列表中的 \"") + *bad +
              utf8_to_gbk("\" 不是串口号或范围（0-255），请在设置页改正"));
}

void Acquisition::scan_ports(const std::string& definitions_path, int ig_type) {
  std::string bytes;
  if (QFileInfo::exists(QString::fromStdString(definitions_path))) {
    try {
      bytes = read_file_bytes(definitions_path);
    } catch (const ProfileError&) {
      bytes.clear();  // the face reports what it could not read
    }
  }
  scan_definitions(bytes, ig_type);
}

void Acquisition::scan_definitions(const std::string& bytes, int ig_type) {
  ig_type_ = ig_type;
  attach_receive_target(this);  // notifications armed by the scan find their target
  const ProfileText defs(bytes);
  const bool utf8_file = read_definitions_encoding(bytes);
  int ignored = 0;
  std::vector<std::string> refused;  // why existing devices did not open, UTF-8
  for (int n = 0; n < 256; ++n) {
    devs[n] = std::make_unique<CTgfDev>();
    CTgfDev& dev = *devs[n];
    std::string line = defs.read_string("com", "com" + dec(n), "");
    if (utf8_file) line = utf8_to_gbk(line);  // the record holds GBK
    definition_bad[n] = false;
    try {
      dev.parse_definition(line);
    } catch (const ConvertError& e) {
      // The record keeps what was applied before the bad field; the port is
      // still opened so that its traffic stays visible.
      definition_bad[n] = true;
      log_event("com" + dec(n) + utf8_to_gbk(" 定义有误（") + line + utf8_to_gbk("）：" + std::string(e.what())));
    }
    dev.port = n;
    name_utf8_[n] = gbk_to_utf8(dev.name);
    unit_utf8_[n] = gbk_to_utf8(dev.unit);
    dev.reply_time = time_of_day_text();
    comm->port = n;
    dev.excluded = ig_flags[n] != 0;
    if (dev.excluded) {
      if (ig_type == 0) {
        ++ignored;
        dev.opened = false;
        log_event("com" + dec(n) + " ....ignored!");
      }
      continue;
    }
    if (const int r = comm->open(); r != 0) {
      // Taken now: the driver keeps only this thread's last failure.
      std::string why = open_failure_text(n, r);
      if (!why.empty()) refused.push_back(std::move(why));
      continue;
    }

    log_event("com" + dec(n) + " ....ok!");
    dev.opened = true;
    ++open_count;
    view_->port_opened(n);
  }

  std::string status = utf8_to_gbk("打开") + dec(open_count) + utf8_to_gbk("个串口");
  if (ignored >= 1) status += utf8_to_gbk(",忽略") + dec(ignored) + utf8_to_gbk("个串口");
  view_->scan_summary(status);

  // After the scan's own lines: a device that exists but did not open always
  // gets its reason, in the log and on standard error.
  for (const std::string& why : refused) {
    log_event(utf8_to_gbk(why));
    std::fprintf(stderr, "tgfmon: %s\n", why.c_str());
  }
}

bool Acquisition::read_definitions_encoding(const std::string& bytes) {
  if (bytes.empty()) return false;
  const DecodedText d = decode_text_file(bytes);
  if (d.encoding != DecodedText::gbk)
    log_event(utf8_to_gbk("串口定义文件是 UTF-8 编码，按 UTF-8 读取，保存时仍为 UTF-8"));
  if (d.first_line_with_raw_bytes > 0)
    log_event(utf8_to_gbk("串口定义文件第" + dec(d.first_line_with_raw_bytes) +
                                "行含有不是 GBK 的字节，保存时原样保留"));
  return d.encoding != DecodedText::gbk;
}

void Acquisition::set_period_text(const std::string& gbk) {
  try {
    poll_period = str_to_int(gbk);
  } catch (const ConvertError& e) {
    poll_period = default_poll_period;
    log_event(utf8_to_gbk(std::string("采样频率无效，使用") + dec(default_poll_period) + "ms: " + e.what()));
  }
}

void Acquisition::customEvent(QEvent* e) {
  // The events come from other threads through Qt's queue, which the thread
  // checker cannot see: the locks under which they were made are taken
  // before they are looked at.
  { std::lock_guard lock(log_mutex_); }
  { std::lock_guard lock(g_target_mutex); }
  switch (static_cast<int>(e->type())) {
    case WM_REQUEST_SENT: {
      auto* m = static_cast<WindowMessage*>(e);
      on_request_sent(m->wparam, m->lparam);
      break;
    }
    case WM_DATA_RECEIVED: {
      const int port = static_cast<WindowMessage*>(e)->wparam;
      if (port < 0)
        drain_received();
      else
        on_data_received(port);
      break;
    }
    case WM_UNUSED_1027:
    case WM_UNUSED_1028:
      break;
    case kPostedLinesEvent:
      show_posted_lines();
      break;
    default:
      QObject::customEvent(e);
  }
}

bool Acquisition::start() {
  if (open_count == 0) return false;
  set_timer_interval(poll_timer, poll_period);
  // Twice the period, kept within what a timer can hold.
  const long long twice = 2LL * poll_period;
  set_timer_interval(miss_timer, twice > INT32_MAX ? INT32_MAX : static_cast<int>(twice));
  poll_all();
  return true;
}

void Acquisition::stop() {
  poll_timer->stop();
  miss_timer->stop();
}

bool Acquisition::polling() const { return poll_timer->isActive(); }

void Acquisition::poll_all() {
  bool any = false;
  for (int p = 0; p < 256; ++p) {
    if (devs[p] && devs[p]->opened) any |= write_request(p);
  }
  if (any) show_totals();
}

void Acquisition::poll_port(int port) {
  if (write_request(port)) show_totals();
}

bool Acquisition::write_request(int port) {
  if (!valid_port(port) || !devs[port] || !comm) return false;
  comm->port = port;
  const int n = comm->write(*devs[port]);
  pcomm_flush(port, 1);
  // The write tells whether the device is there: the driver parks a vanished
  // one and reopens it when it comes back.
  if (n == PCOMM_E_GONE)
    set_presence(port, true);
  else if (n >= 0)
    set_presence(port, false);
  if (n <= 0) return false;
  // Message 1025 is handled before the next port is written: a direct call.
  on_request_sent(port, n);
  return true;
}

void Acquisition::show_totals() {
  // Once a pass, not once a request: the text is the same but for the last.
  view_->totals_changed(utf8_to_gbk("发送:") + dec(total_sent) + utf8_to_gbk(",接收:") + dec(total_received));
}

void Acquisition::drain_received() {
  std::vector<int> ports;
  {
    std::lock_guard lock(g_target_mutex);
    ports.swap(g_waiting);
    g_message_posted = false;
  }
  for (int p : ports) on_data_received(p);
}

void Acquisition::log_event(const std::string& gbk) {
  view_->log_line(gbk);
  if (sink_) sink_->add(gbk);
}

void Acquisition::log_traffic(const std::string& gbk) {
  if (view_->wants_traffic()) view_->traffic_line(gbk);
  if (sink_) sink_->add(gbk);
}

void Acquisition::poll_tick() {
  // Re-armed from now: a late tick is never followed by a catch-up tick, so
  // two passes are never closer than the period.
  if (poll_timer->isActive()) poll_timer->start();
  poll_all();
}

void Acquisition::miss_tick() {
  if (miss_timer->isActive()) miss_timer->start();
  for (int p = 0; p < 256; ++p) {
    if (!devs[p] || !devs[p]->opened) continue;
    CTgfDev& dev = *devs[p];
    ++dev.miss_count;
    if (dev.miss_count <= 2) continue;
    view_->port_offline(p);
    report_state(p, gone[p] ? PortState::gone : PortState::offline);
  }
}

void Acquisition::set_presence(int port, bool now_gone) {
  if (now_gone == gone[port]) return;
  gone[port] = now_gone;
  log_event("com" + dec(port) + utf8_to_gbk(now_gone ? " 设备已断开" : " 设备已恢复"));
  view_->port_presence_changed(port, now_gone);
  if (now_gone) report_state(port, PortState::gone);
}

void Acquisition::on_request_sent(int port, int bytes) {
  if (!valid_port(port) || !devs[port]) return;
  CTgfDev& dev = *devs[port];
  total_sent += bytes;
  dev.sent_bytes += bytes;
  view_->request_sent(port);

  if (traffic_wanted()) {
    std::string line;
    line.reserve(32 + dev.request_text.size());
    line += '[';
    line += time_of_day_text();
    line += "]:com";
    line += dec(port);
    line += "-->";
    if (dev.address != 0) {
      static constexpr char hex[] = "0123456789ABCDEF";
      line += hex[dev.address >> 4];
      line += hex[dev.address & 0xF];
    } else {
      line += dev.request_text;  // the whole text, even when only 64 bytes went out
    }
    log_traffic(line);
  }
  if (!listeners_.empty()) {
    const auto now = Clock::now();
    for (AcquisitionListener* l : listeners_) l->on_request(port, now);
    report_figures(dev);
  }
}

void Acquisition::report_figures(const CTgfDev& dev) {
  PortFigures f;
  f.port = dev.port;
  const float loss = loss_percent(dev);
  f.loss = loss > 0 ? loss : 0.0;
  f.state = state_word(dev);
  for (AcquisitionListener* l : listeners_) l->on_port_figures(f);
}

void Acquisition::on_data_received(int port) {
  if (!valid_port(port) || !devs[port] || !comm) return;
  CTgfDev& dev = *devs[port];
  const int n = comm->read(port, dev.reply_buffer, 128);
  if (n < 1) return;
  total_received += n;
  // What the panel shows now: a reply that is not a true reading leaves it.
  const std::string shown_total = dev.total_text;
  const uint32_t shown_flow = dev.flow_raw;
  const bool exact = dev.accept_reply(n) != -1;  // a block of another length is counted bad there
  ReplyVerdict verdict = ReplyVerdict::not_decimal;
  if (exact) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    verdict = checks_[port].check(dev, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    if (verdict != ReplyVerdict::reading) {
      dev.total_text = shown_total;
      dev.flow_raw = shown_flow;
      ++dev.bad_replies;
    }
  }
  const bool taken = exact && verdict == ReplyVerdict::reading;
  dev.note_block(taken);
  if (traffic_wanted()) {
    std::string line;
    line.reserve(24 + 3 * static_cast<size_t>(n));
    line += '[';
    line += dev.reply_time;
    line += "]:com";
    line += dec(port);
    line += " <--";
    line += dev.hex_dump();
    log_traffic(line);
  }
  if (exact && !taken && !rejecting_[port]) {
    log_event("[" + dev.reply_time + "]:com" + dec(port) + utf8_to_gbk(" 答复不可信（") +
                    utf8_to_gbk(verdict_text(verdict)) + utf8_to_gbk("），不予采用"));
  }
  if (taken)
    rejecting_[port] = false;
  else if (exact)
    rejecting_[port] = true;
  view_->reply_received(port);
  set_presence(port, false);  // bytes from a device thought gone: it is back
  report_state(port, rejected_percent(dev) >= 100.0f ? PortState::bad : PortState::online);
  if (listeners_.empty()) return;
  report_figures(dev);
  if (!taken) {
    const auto now = Clock::now();
    for (AcquisitionListener* l : listeners_) l->on_bad_reply(port, now, n);
    return;
  }
  // A record whose definition failed decodes with the wrong scale: nothing
  // outside the window may take it for the meter's value, but it answered.
  if (definition_bad[port]) {
    const auto now = Clock::now();
    for (AcquisitionListener* l : listeners_) l->on_reply_without_value(port, now);
    return;
  }
  const Reading r = make_reading(dev);
  for (AcquisitionListener* l : listeners_) l->on_reading(r);
}

Reading Acquisition::make_reading(const CTgfDev& dev) const {
  Reading r;
  r.time = Clock::now();
  r.port = dev.port;
  r.name = name_utf8_[dev.port & 0xFF];
  r.unit = unit_utf8_[dev.port & 0xFF];
  r.flow_text = dev.format_flow();
  r.flow = number_or_nan(r.flow_text);
  r.total_text = dev.total_text;
  r.total = number_or_nan(r.total_text);
  const float loss = loss_percent(dev);
  r.loss = loss > 0 ? loss : 0.0;
  r.state = state_word(dev);
  return r;
}

void Acquisition::report_state(int port, PortState state) {
  const int8_t before = reported_[port];
  if (before == static_cast<int8_t>(state)) return;
  reported_[port] = static_cast<int8_t>(state);
  // One line when a meter falls silent and one when it answers again, so that
  // a log read later (the service's journal) tells which meter and since when.
  auto silent = [](int s) {
    return s == static_cast<int8_t>(PortState::offline) || s == static_cast<int8_t>(PortState::gone);
  };
  if (silent(state_index(state)) != silent(before) && (before >= 0 || silent(state_index(state))))
    log_event("[" + time_of_day_text() + "]:com" + dec(port) +
                    utf8_to_gbk(silent(state_index(state)) ? " 脱机" : " 恢复"));
  if (listeners_.empty()) return;
  PortStateChange c;
  c.time = Clock::now();
  c.port = port;
  c.name = name_utf8_[port];
  c.state = state;
  for (AcquisitionListener* l : listeners_) l->on_port_state(c);
}

void Acquisition::reset_counters() {
  for (auto& dev : devs) {
    if (!dev) continue;
    dev->sent_bytes = 0;
    dev->received_bytes = 0;
  }
}

void Acquisition::apply_period(int ms) { poll_period = ms; }

void Acquisition::apply_line_settings() {
  // The parity stays the one the ports were opened with until the next start.
  for (const auto& dev : devs) {
    if (dev && dev->opened) comm->set_line(dev->port);
  }
}

void Acquisition::close_ports() {
  stop();
  // No notification may reach a record or the wrapper once they start going:
  // detach, then disarm and close every opened port.
  attach_receive_target(nullptr);
  for (const auto& dev : devs) {
    if (dev && dev->opened) pcomm_close(dev->port);
  }
  if (comm) comm->port_open = false;  // already closed above
  comm.reset();
}

void Acquisition::release_devices() {
  for (auto& d : devs) d.reset();
}

void Acquisition::post_log_line(const std::string& utf8) {
  // The lines wait in a list of our own under a lock; the event that fetches
  // them carries nothing. A queued functor would be freed by whichever thread
  // drops it last, through Qt's reference count.
  // Posted under the lock that the receiving thread takes before it looks at
  // the event, so that the thread checker sees the order.
  std::lock_guard lock(log_mutex_);
  const bool first = posted_lines_.empty();
  posted_lines_.push_back(utf8_to_gbk(utf8));
  if (first) QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(kPostedLinesEvent)));
}

void Acquisition::show_posted_lines() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(log_mutex_);
    lines.swap(posted_lines_);
  }
  for (const std::string& gbk : lines) log_event(gbk);
}

void Acquisition::add_listener(AcquisitionListener* l) {
  if (l) listeners_.push_back(l);
}

void Acquisition::remove_listener(AcquisitionListener* l) {
  std::erase(listeners_, l);
}

}  // namespace tgf
