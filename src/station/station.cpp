#include "station.h"

#include <QFileInfo>
#include <QTimer>

#include "cls_comm.h"
#include "cls_dev.h"
#include "convert.h"
#include "definitions_check.h"
#include "gbk.h"
#include "history_store.h"
#include "loss.h"
#include "port_list.h"
#include "profile.h"
#include "save_effects.h"
#include "alarm_text.h"
#include "mqtt_publisher.h"
#include "services.h"
#include "station_plant.h"
#include "station_alarms.h"
#include "settings.h"
#include "settings_keys.h"
#include "traffic_log_files.h"

namespace tgf {

namespace {
std::string folder_of(const std::string& path) {
  return QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
}

// Every port's definition line as start-up reads it from the file's bytes.
std::vector<std::string> definition_lines(const std::string& bytes) {
  const ProfileText defs(bytes);
  std::vector<std::string> lines(256);
  for (int n = 0; n < 256; ++n) lines[n] = defs.read_string("com", "com" + std::to_string(n), "");
  return lines;
}
}  // namespace

Station::Station(bool traffic, QObject* parent)
    : QObject(parent), traffic_(traffic), core_(new Acquisition(this, this)) {}

Station::~Station() { shutdown(); }

StationStartup Station::open(const StationPaths& paths) {
  paths_ = paths;
  StationStartup out;
  // The log files first, so that start-up's own lines are in them.
  log_files_ = open_log_files(paths.ini, [this](const std::string& utf8) { core_->post_log_line(utf8); });
  core_->set_line_sink(log_files_.get());

  const AcquisitionSettings s = read_acquisition_settings(paths.ini);
  for (const std::string& line : s.fallbacks) core_->log_event(utf8_to_gbk(line));
  SettingsForm& f = out.settings;
  f.fresh = gbk_to_utf8(s.fresh);
  f.fs = gbk_to_utf8(s.fs);
  f.rate_index = s.rate_index;
  f.len_index = s.len_index;
  f.odd_index = s.odd_index;
  f.ignore = s.ignore;
  f.ports = gbk_to_utf8(s.ports);
  f.quit = s.quit;
  f.ig_type = s.ig_type;
  f.autostart = s.autostart;

  core_->set_line_settings(s.baud_code(), s.len_index, s.odd_index);
  core_->build_port_filter(s.ignore, s.ig_type, s.ports);
  const std::string bytes = read_definitions(out);
  core_->scan_definitions(bytes, s.ig_type);
  started_definitions_ = definition_lines(bytes);
  // Every later step runs even when one fails: the definitions text must
  // reach the page, or the next save would write it back empty.
  core_->set_period_text(s.fresh);
  out.open_count = core_->open_count;
  if (idle_without_ports_ && core_->open_count == 0 &&
      !read_plant_settings(paths.ini, [](const std::string&) {}).enabled) {
    started_ = applied_ = f;
    return out;
  }
  // A face that paints no port draws no chart either: no live hour to keep.
  services_ = std::make_unique<Services>(*core_, paths.ini, folder_of(paths.ini), feed_.wants_ports());
  services_->ports_scanned(*core_);
  start_plant();
  start_alarms(bytes);
  alarm_rows_ = alarm::read_rows(ProfileText(bytes));
  alarm_offline_ = alarms_->engine().settings().offline;
  alarm_beep_ = alarms_->engine().settings().beep;
  f.alarm_rows = alarm_rows_;
  f.alarm_offline = alarm_offline_;
  f.alarm_beep = alarm_beep_;
  out.open_count = core_->open_count;
  started_ = applied_ = f;
  return out;
}

std::string Station::read_definitions(StationStartup& out) {
  definitions_encoding_ = DecodedText::gbk;
  definitions_unreadable_.clear();
  // No file yet (a first start): nothing to show, nothing to report.
  if (!QFileInfo::exists(QString::fromStdString(paths_.cfg))) return {};
  std::string bytes;
  try {
    bytes = read_file_bytes(paths_.cfg);
  } catch (const ProfileError& e) {
    definitions_unreadable_ = e.what();
    out.definitions_unreadable = e.what();
    core_->log_event(utf8_to_gbk(std::string("未读取串口定义文件：") + e.what()));
    return {};
  }
  // Shown line by line; the save writes each line back ended by CR LF, in the
  // encoding the file had, bytes that are not GBK included.
  const DecodedText decoded = decode_text_file(bytes);
  definitions_encoding_ = decoded.encoding;
  QString text = decoded.text;
  text.replace("\r\n", "\n");
  text.replace('\r', '\n');
  out.settings.definitions = text.toStdString();
  return bytes;
}

void Station::start_plant() {
  const LogSink any = [this](const std::string& utf8) { core_->post_log_line(utf8); };
  PlantSettings settings = read_plant_settings(paths_.ini, any);
  if (!settings.enabled) return;
  StationPlant::Options o;
  o.settings = std::move(settings);
  if (MqttPublisher* pub = services_->publisher()) o.own_prefix = pub->topic_prefix();
  o.feed = &feed_;
  o.history = services_->history();
  o.log_any_thread = any;
  o.line = [this](const std::string& utf8) { core_->log_event(utf8_to_gbk(utf8)); };
  plant_ = std::make_unique<StationPlant>(std::move(o));
  plant_->start();
}

void Station::start_alarms(const std::string& cfg_bytes) {
  StationAlarms::Options a;
  a.cfg_bytes = cfg_bytes;
  a.folder = folder_of(paths_.ini);
  a.history_days = read_history_days(paths_.ini);
  a.log = [this](const std::string& utf8) { core_->log_event(utf8_to_gbk(utf8)); };
  a.log_from_any_thread = [this](const std::string& utf8) { core_->post_log_line(utf8); };
  a.changed = [this](const alarm::AlarmEvent& e) {
    // A shelved alarm does not beep; a chattering one's return is not new.
    alarms_changed(e.type == alarm::AlarmEvent::Type::raise && !e.shelf.on);
    publish_alarm(e);
  };
  alarms_ = std::make_unique<StationAlarms>(std::move(a));
  alarm::AlarmEngine& engine = alarms_->engine();
  for (int p = 0; p < 256; ++p) {
    const CTgfDev* dev = core_->devs[p].get();
    if (!dev || !dev->opened) continue;
    engine.set_full_scale(p, dev->full_scale);
    if (core_->definition_bad[p]) engine.set_definition_bad(p, true, gbk_to_utf8(dev->name));
  }
  core_->add_listener(&engine);
  // Every polled port's retained alarm topic says what is active now, so
  // that a list a previous run left on the broker does not stand.
  if (MqttPublisher* pub = services_ ? services_->publisher() : nullptr) {
    for (int p = 0; p < 256; ++p)
      if (core_->devs[p] && core_->devs[p]->opened)
        pub->set_retained(alarm::port_alarm_topic(pub->topic_prefix(), p), alarm::port_alarm_json(p, engine.port_alarms(p)));
  }
  publish_alarm_rate(0);
  // Shelves that outlived the last run are listed from the start.
  if (!engine.shelves().empty()) alarms_changed(false);
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &Station::tick_alarms);
  timer->start(1000);
}

void Station::tick_alarms() {
  if (!alarms_) return;
  alarms_->engine().tick();
  const int rate = alarms_->engine().raised_recently();
  if (rate != alarm_rate_) {
    publish_alarm_rate(rate);
    alarms_changed(false);
  }
}

void Station::publish_alarm_rate(int raised) {
  alarm_rate_ = raised;
  if (MqttPublisher* pub = services_ ? services_->publisher() : nullptr)
    pub->set_retained(alarm::alarm_rate_topic(pub->topic_prefix()),
                      alarm::alarm_rate_json(raised, alarm::AlarmEngine::kFloodLimit));
}

void Station::publish_alarm(const alarm::AlarmEvent& e) {
  MqttPublisher* pub = services_ ? services_->publisher() : nullptr;
  if (!pub) return;
  // A chattering alarm's returns only move its count: the retained state says it.
  if (e.type != alarm::AlarmEvent::Type::repeat)
    pub->add_event(alarm::alarm_event_topic(pub->topic_prefix()), alarm::alarm_event_json(e));
  pub->set_retained(alarm::port_alarm_topic(pub->topic_prefix(), e.port),
                    alarm::port_alarm_json(e.port, alarms_->engine().port_alarms(e.port)));
}

void Station::alarms_changed(bool raised) {
  alarm::AlarmEngine& engine = alarms_->engine();
  AlarmFeed a;
  a.rows = engine.snapshot();
  a.active = engine.active_count();
  a.unacked = engine.unacked_count();
  for (const alarm::AlarmRow& r : a.rows)
    if (!r.acked && !r.shelf.on && r.port >= 0 && r.port < 256) a.unacked_ports.set(static_cast<size_t>(r.port));
  a.raised = raised;
  a.beep = engine.settings().beep;
  a.raised_recently = engine.raised_recently();
  a.shelves = engine.shelves();
  // The flood count follows raises at once, not only at the next tick.
  if (a.raised_recently != alarm_rate_) publish_alarm_rate(a.raised_recently);
  feed_.alarms(std::move(a));
}

bool Station::acknowledge(std::uint64_t id, const std::string& operator_name) {
  return alarms_ && alarms_->acknowledge(id, operator_name);
}

int Station::acknowledge_all(const std::string& operator_name) {
  return alarms_ ? alarms_->acknowledge_all(operator_name) : 0;
}

bool Station::shelve(int port, alarm::Kind kind, int minutes, const std::string& reason,
                     const std::string& operator_name) {
  return alarms_ && alarms_->shelve(port, kind, minutes, reason, operator_name);
}

bool Station::unshelve(int port, alarm::Kind kind, const std::string& operator_name) {
  return alarms_ && alarms_->unshelve(port, kind, operator_name);
}

alarm::AlarmJournal* Station::alarm_journal() { return alarms_ ? alarms_->journal() : nullptr; }

bool Station::start() { return core_->start(); }
void Station::stop() { core_->stop(); }
bool Station::polling() const { return core_->polling(); }
void Station::poll_tick() { core_->poll_tick(); }
void Station::miss_tick() { core_->miss_tick(); }
void Station::read_now(int port) { core_->poll_port(port); }

// The rows show the new counts at their next update, as every other count.
void Station::reset_counters() { core_->reset_counters(); }

SaveOutcome Station::save(const SettingsForm& form) {
  auto refused = [](std::string why) { return SaveOutcome{false, std::move(why), {}}; };
  auto blank = [](const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; };
  if (blank(form.fresh) || blank(form.fs)) return refused("值不能为空");
  if (form.ignore && blank(form.ports)) return refused("请输入需要忽略的串口号，以逗号分隔");
  // Checked before anything is written, so a bad period never reaches the file.
  int period = 0;
  try {
    period = str_to_int(utf8_to_gbk(form.fresh));
  } catch (const ConvertError&) {
    period = 0;
  }
  if (period <= 0) return refused("采样频率必须是正整数（毫秒）");
  // The list is saved even while the filter is off: a bad token would bite the
  // day the filter is switched on.
  if (const auto bad = port_list_error(utf8_to_gbk(form.ports)))
    return refused("串口列表中的 \"" + gbk_to_utf8(*bad) + "\" 不是串口号（0-255）或范围（如 5-7）");
  // A definitions file that could not be read at start was never shown: writing
  // the text would replace every definition in it with nothing.
  if (!definitions_unreadable_.empty())
    return refused("串口定义文件启动时未能读取，为免覆盖，未保存任何设置：" + definitions_unreadable_);
  std::string definitions;
  {
    QStringList lines = QString::fromStdString(form.definitions).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // a final line end adds no line
    if (!lines.isEmpty()) definitions = encode_text_file(lines.join("\r\n") + "\r\n", definitions_encoding_);
  }
  std::optional<std::string> bad_definition;
  try {
    bad_definition = first_bad_definition(definitions);
  } catch (const ProfileError& e) {
    bad_definition = std::string(e.what());
  }
  if (bad_definition) return refused(*bad_definition);
  if (const auto bad = alarm::first_bad_row(form.alarm_rows)) return refused(bad->message);
  bool table_written = false;
  SaveFacts facts;
  facts.definitions_changed = definition_lines(definitions) != started_definitions_;
  facts.polling = core_->polling();
  facts.period_before = core_->poll_period;
  facts.period_after = period;

  try {
    ProfileFile ini(paths_.ini);
    ini.write_string(keys::section, keys::fresh, utf8_to_gbk(form.fresh));
    ini.write_string(keys::section, keys::fs, utf8_to_gbk(form.fs));
    ini.write_int(keys::section, keys::rate, form.rate_index);
    ini.write_int(keys::section, keys::len, form.len_index);
    ini.write_bool(keys::section, keys::ignore, form.ignore);
    ini.write_string(keys::section, keys::ports, utf8_to_gbk(form.ports));
    ini.write_int(keys::section, keys::odd, form.odd_index);
    ini.write_bool(keys::section, keys::quit, form.quit);
    ini.write_int(keys::section, keys::ig_type, form.ig_type);
    // Written once it was ever switched on, so that a file of the nine keys
    // stays as other tools expect it.
    if (form.autostart || ini.read_string(keys::section, keys::autostart, "\x01") != "\x01")
      ini.write_bool(keys::section, keys::autostart, form.autostart);

    core_->apply_period(period);
    // The parity stays the one the ports were opened with until the next start.
    core_->set_line_settings(form.rate_index + 7, form.len_index, core_->comm ? core_->comm->parity_index : 0);
    core_->apply_line_settings();

    write_file_atomically(paths_.cfg, definitions);
    table_written = form.alarm_rows != alarm_rows_ || form.alarm_offline != alarm_offline_ ||
                    form.alarm_beep != alarm_beep_;
    ProfileFile cfg(paths_.cfg);
    if (table_written) alarm::write_section(cfg, form.alarm_rows, form.alarm_offline, form.alarm_beep);
    // Limits apply at once: no meter needs its port opened again for them.
    alarm_rows_ = alarm::read_rows(cfg);
    std::vector<std::string> problems;
    if (alarms_) alarms_->engine().configure(alarm::read_settings(cfg, &problems));
    for (const std::string& p : problems) core_->log_event(utf8_to_gbk(p));
    if (alarms_) {
      alarm_offline_ = alarms_->engine().settings().offline;
      alarm_beep_ = alarms_->engine().settings().beep;
    }
  } catch (const ProfileError& e) {
    return refused(std::string("保存失败：") + e.what());
  }
  SettingsForm now = form;
  now.alarm_rows = alarm_rows_;
  now.alarm_offline = alarm_offline_;
  now.alarm_beep = alarm_beep_;
  SaveOutcome done{true, save_message(save_effects(started_, applied_, now, facts)), {}};
  applied_ = std::move(now);
  if (!table_written) return done;
  // The text shown gets the keys the table wrote, or the next save would
  // write the old ones back.
  try {
    QString text = decode_text_file(read_file_bytes(paths_.cfg)).text;
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    done.definitions = text.toStdString();
  } catch (const ProfileError&) {
    done.definitions = form.definitions;
  }
  return done;
}

void Station::shutdown() {
  if (shut_) return;
  shut_ = true;
  // Every opened port is closed (and its notification detached) before the
  // listeners, the wrapper and the records go.
  core_->close_ports();
  if (alarms_) {
    core_->remove_listener(&alarms_->engine());
    alarms_->stop();
  }
  // Before the history it writes into.
  plant_.reset();
  services_.reset();
  core_->set_line_sink(nullptr);
  log_files_.reset();
  core_->release_devices();
}

history::HistoryStore* Station::history() { return services_ ? services_->history() : nullptr; }

// --- what the acquisition reports ---------------------------------------------

void Station::log_line(const std::string& gbk) { feed_.line(gbk_to_utf8(gbk)); }

void Station::traffic_line(const std::string& gbk) { feed_.line(gbk_to_utf8(gbk)); }

void Station::scan_summary(const std::string& gbk) { feed_.scan_summary(gbk_to_utf8(gbk)); }

void Station::totals_changed(const std::string& gbk) { feed_.totals(gbk_to_utf8(gbk)); }

void Station::port_opened(int port) {
  const CTgfDev& dev = *core_->devs[port];
  views_[port] = port_view(dev);
  views_[port].definition_bad = core_->definition_bad[port];
  feed_.port_opened(views_[port]);
}

void Station::changed(int port) {
  if (port < 0 || port > 255 || !core_->devs[port] || !feed_.wants_ports()) return;
  const CTgfDev& dev = *core_->devs[port];
  PortView& v = views_[port];
  if (v.port < 0) {
    v = port_view(dev);
  } else {
    // The title and unit were made at the scan and do not change.
    v.flow = dev.format_flow();
    v.total = gbk_to_utf8(dev.total_text);
    v.reply_time = dev.reply_time;
    v.sent = dev.sent_bytes;
    v.received = dev.received_bytes;
    v.bad = dev.bad_replies;
    v.loss = loss_percent(dev);
    v.state = state_word(dev);
  }
  v.definition_bad = core_->definition_bad[port];
  v.gone = core_->gone[port];
  feed_.port_changed(v);
}

void Station::request_sent(int port) { changed(port); }

void Station::reply_received(int port) {
  if (port >= 0 && port < 256) {
    views_[port].offline = false;
    // The newest block's bit is clear when it was taken as a reading.
    if (core_->devs[port] && (core_->devs[port]->recent_rejects & 1u) == 0)
      views_[port].last_reply = std::chrono::steady_clock::now();
  }
  changed(port);
}

void Station::port_offline(int port) {
  if (port < 0 || port > 255) return;
  views_[port].offline = true;
  changed(port);
}

void Station::port_presence_changed(int port, bool /*gone*/) { changed(port); }

}  // namespace tgf
