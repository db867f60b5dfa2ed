// The alarms as the window shows them: the 报警 page, the count in the status
// bar, the title of a panel whose meter has an alarm waiting, and the beep of
// a new one. Acknowledgements go to the station; the journal is read from its
// file.
#include <QApplication>
#include <QLabel>
#include <QStatusBar>

#include "alarm_engine.h"
#include "alarm_journal.h"
#include "alarm_page.h"
#include "cls_display.h"
#include "frmMain.h"
#include "station_alarms.h"
#include "station_runner.h"
#include "tag.h"

// Added as a tab of page_led and stored in alarm_page_; the status-bar labels are made further
// down, so show_alarm_counts and show_alarm_rate do nothing until then.
void Tfrm_main::start_alarm_page() {
  auto* page = new tgf::alarm::AlarmPage(page_led);
  page->setObjectName("page_alarms");
  page_led->addTab(page, QString::fromUtf8("报警"));
  alarm_page_ = page;
  // Only ports the station has reported: views_ holds port -1 for a slot never told about, so
  // views_[p].port == p marks a known port.
  std::vector<int> ports;
  for (int p = 0; p < 256; ++p)
    if (views_[p].port == p) ports.push_back(p);
  page->set_ports(ports);
  // Each operator action goes to the station with the login name, and take_station_feed then
  // paints the result at once instead of waiting out the display interval.
  connect(page, &tgf::alarm::AlarmPage::acknowledge_requested, this, [this](quint64 id) {
    const std::string who = tgf::login_name();
    station_->call([id, &who](tgf::Station& s) { return s.acknowledge(id, who); });
    take_station_feed();
  });
  connect(page, &tgf::alarm::AlarmPage::acknowledge_all_requested, this, [this] {
    const std::string who = tgf::login_name();
    station_->call([&who](tgf::Station& s) { return s.acknowledge_all(who); });
    take_station_feed();
  });
  connect(page, &tgf::alarm::AlarmPage::shelve_requested, this,
          [this](int port, int kind, int minutes, const QString& reason) {
            const std::string who = tgf::login_name();
            const std::string why = reason.toStdString();
            station_->call([&](tgf::Station& s) {
              return s.shelve(port, static_cast<tgf::alarm::Kind>(kind), minutes, why, who);
            });
            take_station_feed();
          });
  connect(page, &tgf::alarm::AlarmPage::unshelve_requested, this, [this](int port, int kind) {
    const std::string who = tgf::login_name();
    station_->call([&](tgf::Station& s) { return s.unshelve(port, static_cast<tgf::alarm::Kind>(kind), who); });
    take_station_feed();
  });
  // Queried straight from the station's journal file. A null journal means history is switched
  // off, so the page gets an empty list and that explanation instead.
  connect(page, &tgf::alarm::AlarmPage::journal_requested, this, [this](qint64 from, qint64 to, int port) {
    tgf::alarm::AlarmJournal* journal = station_->station().alarm_journal();
    if (!alarm_page_) return;
    if (!journal) {
      alarm_page_->set_journal({}, QString::fromUtf8("历史记录已关闭（history_days=0），没有报警日志"));
      return;
    }
    std::string error;
    // A negative port asks for every port: std::nullopt drops the port filter.
    const auto rows = journal->query(from, to, port < 0 ? std::nullopt : std::optional<int>(port), &error);
    alarm_page_->set_journal(rows, QString::fromStdString(error));
  });

  lb_alarms_ = new QLabel(st_bar);
  lb_alarms_->setObjectName("st_alarms");
  st_bar->addWidget(lb_alarms_);
  lb_alarm_rate_ = new QLabel(st_bar);
  lb_alarm_rate_->setObjectName("st_alarm_rate");
  lb_alarm_rate_->setToolTip(QString::fromUtf8("最近 10 分钟内新出现的报警数，超过 10 条为报警泛滥"));
  st_bar->addWidget(lb_alarm_rate_);
  show_alarm_counts(0, 0);
  show_alarm_rate(0);
  // Today's journal from the start, without 查询.
  page->refresh_journal();
}

void Tfrm_main::show_alarm_rate(int raised) {
  if (!lb_alarm_rate_) return;
  // The alarm engine's kFloodLimit decides the flood; with ten, as the tooltip says, 11 alarms in
  // ten minutes turn the label red and 10 do not.
  const bool flood = raised > tgf::alarm::AlarmEngine::kFloodLimit;
  lb_alarm_rate_->setText(flood ? QString::fromUtf8("报警泛滥:%1/10分钟").arg(raised)
                                : QString::fromUtf8("10分钟:%1").arg(raised));
  lb_alarm_rate_->setStyleSheet(flood ? "background-color: #c00000; color: white; font-weight: bold;" : QString());
}

void Tfrm_main::show_alarm_counts(int active, int unacked) {
  if (!lb_alarms_) return;
  lb_alarms_->setText(QString::fromUtf8("报警:%1 待确认:%2").arg(active).arg(unacked));
  // Red and bold only while an alarm waits for acknowledgement.
  lb_alarms_->setStyleSheet(unacked > 0 ? "color: #c00000; font-weight: bold;" : QString());
}

void Tfrm_main::apply_alarms(const tgf::AlarmFeed& a) {
  if (alarm_page_) {
    alarm_page_->set_shelves(a.shelves);
    alarm_page_->set_alarms(a.rows);
  }
  show_alarm_counts(a.active, a.unacked);
  show_alarm_rate(a.raised_recently);
  // The old set is kept so the 256 panels are visited only when the set of ports with waiting
  // alarms changed.
  const std::bitset<256> before = alarm_ports_;
  alarm_ports_ = a.unacked_ports;
  // The titles of the panels whose meter's state of alarm changed.
  if (display && before != alarm_ports_) {
    for (int c = 0; c < 256; ++c)
      if (display->panels[c]) mark_alarm_title(c);
  }
  // Beeps only when this batch raised a new alarm and the beep switch is on.
  if (a.raised && a.beep) QApplication::beep();
}

void Tfrm_main::mark_alarm_title(int index) {
  QWidget* panel = display->panels[index];
  if (!panel) return;
  // The panel's tag is the port it shows; a port outside 0..255 never counts as alarmed.
  const int port = tag(panel);
  const bool alarmed = port >= 0 && port < 256 && alarm_ports_.test(static_cast<size_t>(port));
  for (QLabel* l : panel_labels(panel)) {
    // Tag 1 marks the title label, the same label bind_panel rewrites.
    if (tag(l) != 1) continue;
    // The colour, not the text: the title still says which meter and since
    // when it is silent.
    if (l->property("alarmed").toBool() == alarmed) return;
    l->setProperty("alarmed", alarmed);
    l->setStyleSheet(alarmed ? "background-color: #c00000; color: white;" : QString());
    return;
  }
}
