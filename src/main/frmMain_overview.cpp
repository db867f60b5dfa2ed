// The 总览 page: fed from the same batches as the panels and the list, and a
// double-click on a meter taken to the tab of panels that shows it.
#include <QTabWidget>

#include "cls_display.h"
#include "frmMain.h"
#include "history_page.h"
#include "overview_page.h"
#include "station_feed.h"

void Tfrm_main::start_overview_page() {
  overview_page_ = new tgf::overview::OverviewPage(page_led);
  page_led->addTab(overview_page_, QString::fromUtf8("总览"));
  connect(overview_page_, &tgf::overview::OverviewPage::port_activated, this, &Tfrm_main::show_meter);
  connect(overview_page_, &tgf::overview::OverviewPage::remote_activated, this, &Tfrm_main::show_remote_meter);
}

void Tfrm_main::feed_overview(const tgf::FeedBatch& b) {
  if (!overview_page_) return;
  for (const tgf::PortView& v : b.opened) overview_page_->set_view(v);
  for (const tgf::PortView& v : b.ports) overview_page_->set_view(v);
  for (const tgf::PortView& v : b.remote) overview_page_->set_view(v);
  if (b.alarms) overview_page_->set_alarms(b.alarms->rows);
}

void Tfrm_main::show_meter(int port) {
  if (port < 0 || port > 255) return;
  if (display) {
    for (uint8_t c : display->panels_of(port)) {
      // The panel sits in a container on one page of page_ports.
      QWidget* page = display->panels[c];
      while (page && page_ports->indexOf(page) < 0) page = page->parentWidget();
      if (!page) continue;
      page_led->setCurrentWidget(tab1);
      page_ports->setCurrentWidget(page);
      return;
    }
  }
  // No panel shows it (more meters than panels were placed): its history.
  if (auto* history = qobject_cast<tgf::history::HistoryPage*>(history_page_)) {
    page_led->setCurrentWidget(history);
    history->select_port(port);
  }
}

void Tfrm_main::show_remote_meter(const QString& station, int port) {
  if (station.isEmpty()) {
    show_meter(port);
    return;
  }
  if (auto* history = qobject_cast<tgf::history::HistoryPage*>(history_page_)) {
    page_led->setCurrentWidget(history);
    history->select_meter(station, port);
  }
}
