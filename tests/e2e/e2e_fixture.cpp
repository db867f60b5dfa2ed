/*
 * Gives each end-to-end test a fresh temporary folder with a port subfolder, a simulator serving
 * simulated meters there, a clock pinned at 14:03:27 and a dialog responder that records each
 * request and answers from a queue. start_window starts the simulator before it builds the window,
 * so the window's start-up scan finds ports that answer. The readers log, rows, row and label
 * first take the station feed, so they see everything the station's thread has reported so far.
 * TearDown destroys the window before the simulator, then clears the responder and the time
 * source.
 */
#include "e2e_fixture.h"

#include "qt_wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QThread>
#include <QTreeWidget>
#include <clocale>
#include <cstdlib>
#include <ctime>

#include "cls_display.h"
#include "fixed_clock.h"
#include "gbk.h"
#include "logview.h"
#include "qt_app.h"
#include "qt_wait.h"
#include "tag.h"
#include "time_of_day.h"

// Eight bytes long: each whole reply adds 8 to the received-byte counters that the tests wait on.
const std::vector<uint8_t> kReply = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04};

namespace {
// Registered once for the whole test binary. The display name is checked later as the caption of
// the no-port message. LC_TIME "C" keeps time formatting the same on every machine.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<>([] {
  QApplication::setApplicationDisplayName("ZEL电子靶流量计RS485通讯程序");
  std::setlocale(LC_TIME, "C");
}));
}  // namespace

void E2E::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  exe_ = dir_.filePath("tgfmon");
  ports_ = dir_.filePath("ports");
  QDir().mkpath(ports_);
  // Points the program at the scratch port folder. The XDG_DATA_HOME line below keeps its per-user
  // data inside the temporary folder as well.
  setenv("TGFMON_PORTS", ports_.toLocal8Bit().constData(), 1);
  setenv("TGFMON_PORT_DEFAULTS", "0", 1);
  setenv("XDG_DATA_HOME", dir_.filePath("xdg").toLocal8Bit().constData(), 1);
  sim_ = std::make_unique<tgfsim::Simulator>(ports_.toStdString());

  fix_clock_at_14_03_27();

  // Every dialog is recorded. With no queued answer it gets a default-constructed DialogAnswer,
  // and queued answers are used in order.
  set_dialog_responder([this](const DialogRequest& r) {
    dialogs_.push_back(r);
    if (answers_.empty()) return DialogAnswer{};
    DialogAnswer a = answers_.front();
    answers_.pop_front();
    return a;
  });
}

// The window goes first so it closes its ports while the simulator still serves them. The
// responder is cleared next because its lambda captures this fixture.
void E2E::TearDown() {
  w_.reset();
  sim_.reset();
  set_dialog_responder({});
  tgf::set_time_source({});
}

void E2E::write_settings(const std::string& utf8) {
  QFile f(dir_.filePath("tgfmon.ini"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray::fromStdString(tgf::utf8_to_gbk(utf8)));
}

void E2E::write_definitions(const std::string& utf8) {
  QFile f(dir_.filePath("tgfmon.cfg"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray::fromStdString(tgf::utf8_to_gbk(utf8)));
}

std::string E2E::read_bytes(const QString& path) const {
  QFile f(path);
  // The "<missing>" sentinel lets the save tests assert that a rejected save created no file.
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll().toStdString();
}

void E2E::add_meter(const tgfsim::MeterConfig& m) { sim_->add(m); }

Tfrm_main& E2E::start_window() {
  sim_->start();
  w_ = std::make_unique<Tfrm_main>(exe_);
  return *w_;
}

bool E2E::wait_until(const std::function<bool()>& pred, int ms) { return wait_until_events(pred, ms); }

// What the window shows once it has painted everything the station said so
// far: the station's thread runs on while the test reads.
QStringList E2E::log() const {
  w_->take_station_feed();
  return w_->Memo1->lines();
}

QStringList E2E::rows() const {
  w_->take_station_feed();
  QStringList out;
  for (int i = 0; i < w_->lv_ports->topLevelItemCount(); ++i) out << w_->lv_ports->topLevelItem(i)->text(0);
  return out;
}

QStringList E2E::row(int index) const {
  w_->take_station_feed();
  QStringList out;
  QTreeWidgetItem* item = w_->lv_ports->topLevelItem(index);
  // Reads six columns, and index must name an existing row: an out-of-range row yields a null
  // item.
  for (int c = 0; c < 6; ++c) out << item->text(c);
  return out;
}

QString E2E::label(int panel, int role) const {
  w_->take_station_feed();
  // panels is indexed by port number and holds null for ports that have no panel.
  QWidget* p = w_->display->panels[panel];
  if (!p) return "<no panel>";
  for (QLabel* l : p->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
    if (tag(l) == role) return l->text();
  return "<no label>";
}
