// A scratch folder with a port folder of simulated meters, the settings and
// definitions files beside a made-up executable path, and the window built on
// them. Dialogs are answered by the test and recorded.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <ostream>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs.h"
#include "acquisition.h"
#include "frmMain.h"
#include "station_runner.h"
#include "sim.h"

// Readable failures for Qt texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << "{";
  for (const QString& s : l) *os << "\n  \"" << s.toStdString() << '"';
  *os << " }";
}

class E2E : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Files beside the executable, given as UTF-8 and stored as GBK.
  void write_settings(const std::string& utf8);
  void write_definitions(const std::string& utf8);
  std::string read_bytes(const QString& path) const;

  void add_meter(const tgfsim::MeterConfig& m);
  Tfrm_main& start_window();

  // Runs the event loop until pred holds; false after `ms`.
  bool wait_until(const std::function<bool()>& pred, int ms = 3000);
  QStringList log() const;
  QStringList rows() const;  // captions of lv_ports
  QStringList row(int index) const;
  QString label(int panel, int role) const;  // role 1..4: title, value, unit, total

  QTemporaryDir dir_;
  QString exe_;
  QString ports_;
  std::unique_ptr<tgfsim::Simulator> sim_;
  std::unique_ptr<Tfrm_main> w_;
  std::vector<DialogRequest> dialogs_;
  std::deque<DialogAnswer> answers_;  // next answers; default: OK
};

// Runs f on the station's acquisition, on the station's thread, and returns
// its result; the window then paints whatever the station had said by then,
// so that what a test reads of the station is on the screen too.
template <class F>
auto in_station(Tfrm_main& w, F f) {
  auto result = w.station().call([&](tgf::Station& s) { return f(s.core()); });
  w.take_station_feed();
  return result;
}
// An expression over the acquisition `a`, read on the station's thread.
#define CORE(w, expr) in_station((w), [&](tgf::Acquisition& a) { return (expr); })

// The fixed reply of the worked example: total 123.45678, flow 1.234 at full scale 50.
extern const std::vector<uint8_t> kReply;
