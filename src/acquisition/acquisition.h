// Acquisition: the devices, the serial wrapper and the poll cycle, without any
// widget. A pass writes every opened port's request; the driver's notification
// comes back as message 1026; the miss timer applies the offline rule. What
// happens is reported to the host (the window paints it, the service prints it)
// and to listeners (history, publishing).
#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reading.h"
#include "reply_check.h"

class CTgfDev;
class CMyComm;
class QTimer;

namespace tgf {

// What the host of the acquisition shows. Every call comes on the
// acquisition's thread; texts are GBK as the device record holds them.
class AcquisitionView {
 public:
  virtual ~AcquisitionView() = default;
  // An event: start-up, ports refused, meters silent and back, troubles.
  virtual void log_line(const std::string& gbk) = 0;
  // A request or reply line; the window logs it with the events.
  virtual void traffic_line(const std::string& gbk) { log_line(gbk); }
  // Whether traffic_line wants the lines: formatting them is much of a
  // reply's cost when nobody reads them (a service without --traffic).
  virtual bool wants_traffic() const { return true; }
  // What the scan opened ("打开4个串口,忽略2个串口").
  virtual void scan_summary(const std::string& /*gbk*/) {}
  // The byte totals since start ("发送:12,接收:96"), once a pass.
  virtual void totals_changed(const std::string& /*gbk*/) {}
  virtual void port_opened(int /*port*/) {}     // the scan opened it
  virtual void request_sent(int /*port*/) {}    // its counters changed
  virtual void reply_received(int /*port*/) {}  // a block was read into its record
  virtual void port_offline(int /*port*/) {}    // the miss rule says it is silent
  virtual void port_presence_changed(int /*port*/, bool /*gone*/) {}
};

// Receives every line, events and traffic, in order (the traffic log files).
// Called on the acquisition's thread; must return at once.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void add(const std::string& gbk) = 0;
};

class Acquisition : public QObject {
  Q_OBJECT
 public:
  explicit Acquisition(AcquisitionView* view, QObject* parent = nullptr);
  ~Acquisition() override;

  // --- start-up ---------------------------------------------------------------
  void set_line_settings(int baud_code, int data_bits_code, int parity_index);
  // The port filter from its three settings (filter on, 0 ignore / 1 open only,
  // the list as typed).
  void build_port_filter(bool filter_on, int ig_type, const std::string& ports_gbk);
  // Makes the 256 records from the definitions file and opens every port the
  // filter lets through; then logs why each existing device did not open.
  void scan_ports(const std::string& definitions_path, int ig_type);
  // The same from the definitions file's bytes, read once by the caller
  // (empty: no file).
  void scan_definitions(const std::string& bytes, int ig_type);
  // The period as typed; a text that does not convert falls back to the default
  // with a log line, so that start-up always finishes.
  void set_period_text(const std::string& gbk);
  static constexpr int default_poll_period = 1000;

  // --- poll cycle -------------------------------------------------------------
  // Runs both timers and polls at once; false (nothing done) without an open port.
  bool start();
  void stop();
  bool polling() const;
  void poll_all();
  void poll_port(int port);  // write, flush, and message 1025 when bytes went out
  void poll_tick();          // the poll timer's work
  void miss_tick();          // the miss timer's work
  void reset_counters();     // per-port byte counters back to 0
  // The save: a new period for the next start, the current line settings on
  // every opened port at once.
  void apply_period(int ms);
  void apply_line_settings();

  // --- shutdown ---------------------------------------------------------------
  // Timers stopped, notifications detached, every opened port closed, the
  // wrapper gone. The records stay until release_devices().
  void close_ports();
  void release_devices();

  // A log line from any thread (UTF-8): shown on the acquisition's thread.
  void post_log_line(const std::string& utf8);
  // An event line on the acquisition's thread: to the host and the sink.
  void log_event(const std::string& gbk);

  // Every line also goes to `sink` (null: none).
  void set_line_sink(LineSink* sink) { sink_ = sink; }

  void add_listener(AcquisitionListener* l);
  void remove_listener(AcquisitionListener* l);

  // --- state (the window shows it; tests read it) -----------------------------
  std::array<std::unique_ptr<CTgfDev>, 256> devs;
  std::unique_ptr<CMyComm> comm;
  int32_t open_count = 0;
  int32_t poll_period = 0;
  int64_t total_sent = 0;
  int64_t total_received = 0;
  std::array<uint8_t, 257> ig_flags{};
  // The definition line did not convert: what the record decodes is not the
  // meter's value.
  std::array<bool, 256> definition_bad{};
  // The device went away (unplugged adapter) and the driver waits for it.
  std::array<bool, 256> gone{};
  QTimer* poll_timer = nullptr;
  QTimer* miss_timer = nullptr;

 protected:
  void customEvent(QEvent* e) override;

 private:
  void on_request_sent(int port, int bytes);
  bool write_request(int port);  // true when bytes went out
  void show_totals();
  bool traffic_wanted() const { return sink_ || view_->wants_traffic(); }
  void log_traffic(const std::string& gbk);
  void drain_received();
  void show_posted_lines();
  // Lines from other threads (history, publisher, log files) for the log.
  static constexpr int kPostedLinesEvent = 1100;
  std::mutex log_mutex_;
  std::vector<std::string> posted_lines_;
  void on_data_received(int port);
  void set_presence(int port, bool now_gone);
  void report_state(int port, PortState state);
  Reading make_reading(const CTgfDev& dev) const;
  // Tells the listeners the loss rate and state word the port's row shows now.
  void report_figures(const CTgfDev& dev);
  // Logs how the definitions file reads; true when it is UTF-8, not GBK.
  bool read_definitions_encoding(const std::string& bytes);

  AcquisitionView* view_;
  LineSink* sink_ = nullptr;
  std::vector<AcquisitionListener*> listeners_;
  int ig_type_ = 0;
  // The state last reported to listeners: -1 none yet, else a PortState.
  std::array<int8_t, 256> reported_{};
  // Each port's last true reading, against which a reply is judged.
  std::array<ReplyCheck, 256> checks_{};
  // Name and unit in UTF-8, made once at the scan: a reading needs them, and
  // converting them for each would cost more than the rest of the reading.
  std::array<std::string, 256> name_utf8_, unit_utf8_;
  // A port's rejected replies are explained once per stretch, not per block.
  std::array<bool, 256> rejecting_{};
};

// Called by the serial driver, possibly on its own thread: notes the port and
// posts message 1026 to the attached acquisition unless one is on its way
// already (the handler reads every port noted by then), or does nothing when
// none is attached.
void receive_callback(int port);
// How many times the driver has called receive_callback in this process, so
// that a test can tell a call after shutdown even when it does no harm.
long receive_callback_calls();
// The acquisition receive_callback posts to; null detaches (shutdown).
void attach_receive_target(Acquisition* target);

// Sets a timer's interval and starts it; 0 or less stops it (a QTimer with
// interval 0 would fire on every loop turn).
void set_timer_interval(QTimer* t, int ms);

}  // namespace tgf
