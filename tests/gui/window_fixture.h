// A main window built in a scratch folder with no serial port reachable, and
// records of the test's own whose views are fed to the window as the station
// feeds them, so that a test builds exactly the panels, menu items and rows it
// needs through the window's own painting.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>
#include <vector>

#include "cls_dev.h"
#include "cls_display.h"
#include "dialogs.h"
#include "frmMain.h"
#include "port_view.h"
#include "station_feed.h"
#include "qt_app.h"
#include "tag.h"

// One application object per test program, whichever files include this.
inline ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<>());

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const QDir root(dir_.path());
    ASSERT_TRUE(root.mkpath("ports") && root.mkpath("bin") && root.mkpath("data") && root.mkpath("config"));
    // No port may open, and nothing may land in the user's own folders.
    qputenv("TGFMON_PORTS", root.filePath("ports").toLocal8Bit());
    qputenv("TGFMON_PORT_DEFAULTS", "0");
    qputenv("XDG_DATA_HOME", root.filePath("data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toLocal8Bit());
    set_dialog_responder([this](const DialogRequest& r) {
      dialogs.push_back(r);
      return DialogAnswer{QMessageBox::Ok, {}};
    });
    for (int n = 0; n < 256; ++n) {
      devs_[n] = std::make_unique<CTgfDev>();
      devs_[n]->port = n;
    }
    win = std::make_unique<Tfrm_main>(root.filePath("bin/tgfmon"));
    ASSERT_TRUE(win->display);
    dialogs.clear();
  }

  void TearDown() override {
    win.reset();
    set_dialog_responder({});
  }

  // The scan opened port n: the window hears it as it hears the station.
  void open_port(int n) {
    dev(n).opened = true;
    tgf::FeedBatch b;
    b.opened.push_back(view(n));
    win->apply_feed(b);
  }

  CTgfDev& dev(int n) { return *devs_[n]; }
  // What the station would tell the window of the record now.
  tgf::PortView view(int n) { return tgf::port_view(dev(n)); }
  QLabel* label(int panel, int role) { return win->display->labels[panel][role]; }

  QAction* menu_item(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  }

  QTreeWidgetItem* row(const QString& caption) {
    for (int i = 0; i < win->lv_ports->topLevelItemCount(); ++i)
      if (win->lv_ports->topLevelItem(i)->text(0) == caption) return win->lv_ports->topLevelItem(i);
    return nullptr;
  }

  std::unique_ptr<Tfrm_main> win;
  std::vector<DialogRequest> dialogs;

 private:
  QTemporaryDir dir_;
  std::array<std::unique_ptr<CTgfDev>, 256> devs_;
};

// Puts a block into the device's buffer and lets the device accept it, as the
// receive path does.
inline void give_reply(CDev& d, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) d.reply_buffer[i] = bytes[i];
  d.accept_reply(static_cast<int>(bytes.size()));
}
