/*
 * Drives the real main window against simulated meters through the E2E fixture. Each test adds
 * meters, may write the settings and definitions files, starts the window and then calls its
 * handlers directly: N3Click starts polling, N4Click stops it, Timer2Timer is one miss-timer tick.
 * The tests read the log, the port rows, the panels and the recorded dialogs, and they read
 * acquisition state with CORE on the station's own thread. Waits use the event loop, because
 * replies arrive on the station's thread.
 */
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>
#include <tuple>

#include "cls_comm.h"
#include "cls_dev.h"
#include "cls_display.h"
#include "e2e_fixture.h"
#include "messages.h"
#include "gbk.h"
#include "history_page.h"
#include "logview.h"
#include "pcomm.h"
#include "tag.h"

using tgfsim::Fault;
using tgfsim::MeterConfig;

namespace {
// Separators become "-" so that expected menus can be written as plain lists.
QStringList captions(QMenu* m) {
  QStringList out;
  for (QAction* a : m->actions()) out << (a->isSeparator() ? "-" : a->text());
  return out;
}
QList<int> tags(QMenu* m) {
  QList<int> out;
  for (QAction* a : m->actions()) out << tag(a);
  return out;
}
// Every test meter answers with the fixed 8-byte kReply at full scale 50.
MeterConfig meter(int port, int address = 1) {
  MeterConfig m;
  m.port = port;
  m.address = address;
  m.full_scale = 50;
  m.fixed_reply = kReply;
  return m;
}
}  // namespace

// No settings file, so the port filter is off and each of the four answering ports opens.
TEST_F(E2E, StartupWithTheFilterOffOpensEveryPortThatAnswersOpen) {
  for (int p : {1, 2, 4, 8}) add_meter(meter(p));
  Tfrm_main& w = start_window();

  EXPECT_EQ(log(), QStringList({"com1 ....ok!", "com2 ....ok!", "com4 ....ok!", "com8 ....ok!"}));
  EXPECT_EQ(w.status_text(0), "打开4个串口");
  EXPECT_EQ(w.open_count, 4);
  EXPECT_EQ(rows(), QStringList({"com1", "com2", "com4", "com8"}));
  EXPECT_EQ(row(0), QStringList({"com1", "0", "0", "0", "0", "ok"}));
  // A device record exists for every port from 0 to 255 whether it opened or not, and each
  // record's port equals its index.
  for (int p = 0; p < 256; ++p) {
    const bool expect = p == 1 || p == 2 || p == 4 || p == 8;
    EXPECT_EQ(w.display->panels[p] != nullptr, expect) << p;
    EXPECT_EQ(CORE(w, a.devs[p]->opened), expect) << p;
    EXPECT_EQ(CORE(w, a.devs[p]->port), p);
  }
  EXPECT_EQ(tag(w.display->panels[4]), 4);
  EXPECT_EQ(label(4, 1), "com4");
  EXPECT_EQ(captions(w.menu_pop), QStringList({"显示以下端口", "-", "com1", "com2", "com4", "com8"}));
  EXPECT_EQ(tags(w.menu_pop), QList<int>({0, 0, 1, 2, 4, 8}));
  EXPECT_EQ(captions(w.menu_pop_com),
            QStringList({"读数据", "-", "显示到面板&1", "显示到面板&2", "显示到面板&3", "显示到面板&4"}));
  EXPECT_EQ(tags(w.menu_pop_com), QList<int>({0, 0, 1, 2, 4, 8}));
  EXPECT_EQ(CORE(w, a.comm->port), 255);
  EXPECT_FALSE(CORE(w, a.poll_timer->isActive()));
  EXPECT_FALSE(CORE(w, a.miss_timer->isActive()));
  EXPECT_TRUE(dialogs_.empty());
}

// With ig_type 0 the listed ports 3 and 5 to 7 are logged as ignored and the rest open. With
// ig_type 1 only the listed ports open and the others get no log line.
TEST_F(E2E, PortFilterIgnoresOrOpensOnlyTheListedPorts) {
  struct Case {
    int ig_type;
    QStringList log;
    QString status;
  } cases[] = {
      {0,
       {"com1 ....ok!", "com2 ....ok!", "com3 ....ignored!", "com4 ....ok!", "com5 ....ignored!",
        "com6 ....ignored!", "com7 ....ignored!", "com8 ....ok!"},
       "打开4个串口,忽略4个串口"},
      {1, {"com3 ....ok!", "com5 ....ok!", "com6 ....ok!", "com7 ....ok!"}, "打开4个串口"},
  };
  // The simulator is started once, and each case builds its own window on the same eight meters.
  for (int p = 1; p <= 8; ++p) add_meter(meter(p));
  sim_->start();
  for (const Case& c : cases) {
    write_settings("[system]\r\nignore=1\r\nports=3,5-7\r\nig_type=" + std::to_string(c.ig_type) + "\r\n");
    w_ = std::make_unique<Tfrm_main>(exe_);
    EXPECT_EQ(log(), c.log) << c.ig_type;
    EXPECT_EQ(w_->status_text(0), c.status);
    EXPECT_EQ(CORE(*w_, a.devs[3]->excluded), c.ig_type == 0);
    EXPECT_EQ(CORE(*w_, a.devs[3]->opened), c.ig_type == 1);
    // Port 1 is off the list, so it is excluded only under ig_type 1.
    EXPECT_EQ(CORE(*w_, a.devs[1]->excluded), c.ig_type == 1);
    w_.reset();  // closes every port, so the next window can open them again
  }
}

// Start-up reads the list by the grammar the settings page checks: a bad
// token marks nothing, the good ones around it still count.
TEST_F(E2E, PortRangeParsing) {
  add_meter(meter(1));
  Tfrm_main& w = start_window();
  // Worked cases: a reversed range "7-3" marks nothing, the bad token "x" is skipped, and a
  // full-width comma and a space also separate items.
  struct Case { const char* list_utf8; std::vector<int> marked; } cases[] = {
      {"3,5-7", {3, 5, 6, 7}}, {"7-3", {}}, {"3,x,5-6", {3, 5, 6}}, {"41，42 60-61", {41, 42, 60, 61}},
      {"0", {0}}, {"250-300", {250, 251, 252, 253, 254, 255}}, {"", {}},  // a high end above 255 reads as 256
  };
  // Read on the station's thread, where the filter lives.
  auto marked_by = [&w](const std::string& list) {
    return in_station(w, [&list](tgf::Acquisition& a) {
      a.build_port_filter(true, 0, tgf::utf8_to_gbk(list));
      std::vector<int> marked;
      // The scan goes up to index 256, so a mark beyond port 255 would show up in the result.
      for (int i = 0; i < 257; ++i)
        if (a.ig_flags[i]) marked.push_back(i);
      return marked;
    });
  };
  for (const Case& c : cases) EXPECT_EQ(marked_by(c.list_utf8), c.marked) << c.list_utf8;
}

// Requests are logged and counted as soon as a pass is sent, before any reply, so the status bar
// reads three sent and nothing received.
TEST_F(E2E, APollPassLogsItsRequestsBeforeAnyReplyAndShowsTheReplies) {
  for (int p : {2, 5, 9}) add_meter(meter(p));
  write_definitions("[com]\r\ncom2=1,50,M3,进水,8\r\ncom5=1,50\r\ncom9=1,50\r\n");
  Tfrm_main& w = start_window();
  const int before = log().size();

  w.N3Click();
  w.N4Click();  // one pass is enough; the replies still come in while idle
  QStringList pass = log().mid(before);
  EXPECT_EQ(pass, QStringList({"[14:03:27]:com2-->01", "[14:03:27]:com5-->01", "[14:03:27]:com9-->01"}));
  EXPECT_EQ(w.status_text(1), "发送:3,接收:0");

  // The three reply lines arrive in no fixed order. Only their suffix is checked, and com2's line
  // is found with contains.
  ASSERT_TRUE(wait_until([&] { return log().size() == before + 6; })) << log().join("\n").toStdString();
  pass = log().mid(before);
  for (int i = 3; i < 6; ++i) EXPECT_TRUE(pass[i].endsWith(" <--00 00 12 34 56 78 D2 04 ")) << pass[i].toStdString();
  EXPECT_TRUE(pass.contains("[14:03:27]:com2 <--00 00 12 34 56 78 D2 04 "));

  // The definition's name field becomes the title in brackets, and the M3 unit is shown per hour.
  EXPECT_EQ(label(2, 1), "com2-(进水)");
  EXPECT_EQ(label(2, 2), "1.234");
  EXPECT_EQ(label(2, 3), "M3/h");
  EXPECT_EQ(label(2, 4), "123.45678");
  EXPECT_EQ(row(0), QStringList({"com2", "1", "8", "0", "0", "ok"}));
  EXPECT_EQ(CORE(w, a.total_sent), 3);
  // The totals cover all three meters; 24 received bytes is 3 replies × 8.
  EXPECT_EQ(CORE(w, a.total_received), 24);
  EXPECT_EQ(CORE(w, a.devs[5]->miss_count), 0);
}

TEST_F(E2E, StartRunsTheTimersAtThePeriodAndStopHaltsThem) {
  add_meter(meter(1));
  // fresh=40 sets the poll period, and the miss timer runs at twice that, 80 ms.
  write_settings("[system]\r\nfresh=40\r\n");
  write_definitions("[com]\r\ncom1=1,50\r\n");
  Tfrm_main& w = start_window();
  EXPECT_EQ(CORE(w, a.poll_period), 40);
  w.N3Click();
  EXPECT_FALSE(w.N3->isEnabled());
  EXPECT_TRUE(w.N4->isEnabled());
  EXPECT_EQ(CORE(w, a.poll_timer->interval()), 40);
  EXPECT_EQ(CORE(w, a.miss_timer->interval()), 80);
  EXPECT_TRUE(CORE(w, a.poll_timer->isActive()));
  // At least four replies prove the timer keeps polling past a single pass.
  ASSERT_TRUE(wait_until([&] { return sim_->stats(1).replies >= 4; }));
  w.N4Click();
  EXPECT_FALSE(CORE(w, a.poll_timer->isActive()));
  EXPECT_FALSE(CORE(w, a.miss_timer->isActive()));
  EXPECT_TRUE(w.N3->isEnabled());
  EXPECT_FALSE(w.N4->isEnabled());
}

TEST_F(E2E, AShortReplyCountsBadAndStillRefreshesThePanel) {
  MeterConfig m = meter(3);
  m.fault = Fault::short_reply;
  add_meter(m);
  write_definitions("[com]\r\ncom3=1,50\r\n");
  Tfrm_main& w = start_window();
  w.N3Click();
  w.N4Click();
  // The reply is seven bytes and never completes a reading, so the wait is for any received byte.
  ASSERT_TRUE(wait_until([&] { return CORE(w, a.devs[3]->received_bytes) > 0; }));
  EXPECT_EQ(log().last(), "[14:03:27]:com3 <--00 00 12 34 56 78 D2 ");
  EXPECT_EQ(CORE(w, a.devs[3]->bad_replies), 1);
  EXPECT_EQ(CORE(w, a.devs[3]->miss_count), 0);
  // The loss counts bytes (12.5 %), but no reply was a reading: not "ok".
  EXPECT_EQ(row(0), QStringList({"com3", "1", "7", "1", "12.5%", "答复错误"}));
  EXPECT_EQ(label(3, 2), "0.000");     // the record's values, which no good reply has set
  EXPECT_EQ(label(3, 4), "00000000");
}

TEST_F(E2E, ASilentMeterTurnsOfflineOnTheThirdMissAndRecoversOnItsNextReply) {
  MeterConfig m = meter(3);
  m.fault = Fault::silent;
  add_meter(m);
  write_definitions("[com]\r\ncom3=1,50,M3,泵房,8\r\n");
  Tfrm_main& w = start_window();

  // Timer2Timer is called directly and stands for one tick of the miss timer. While offline the
  // panel shows "0" for flow, "0.00" for the total, and the time the meter went offline.
  w.Timer2Timer();  // never answered since start: offline at the first tick
  EXPECT_EQ(label(3, 1), "com3-(脱机,14:03:27)");
  EXPECT_EQ(label(3, 2), "0");
  EXPECT_EQ(label(3, 4), "0.00");
  EXPECT_EQ(label(3, 3), "M3/h");

  // A reply that arrives without a request still resets miss_count to 0 and restores the name and
  // reading.
  sim_->inject(3, kReply);  // a reply arrives after all
  ASSERT_TRUE(wait_until([&] { return CORE(w, a.devs[3]->miss_count) == 0; }));
  EXPECT_EQ(label(3, 1), "com3-(泵房)");
  EXPECT_EQ(label(3, 2), "1.234");

  w.Timer2Timer();
  w.Timer2Timer();
  EXPECT_EQ(label(3, 2), "1.234");  // two misses: still online
  // The third consecutive miss after the recovery turns the meter offline again.
  w.Timer2Timer();
  EXPECT_EQ(label(3, 1), "com3-(脱机,14:03:27)");
  EXPECT_EQ(label(3, 2), "0");
}

TEST_F(E2E, ReadNowNeedsASelectedRowAndResetClearsTheByteCounters) {
  add_meter(meter(2));
  write_definitions("[com]\r\ncom2=1,50\r\n");
  Tfrm_main& w = start_window();

  // No row is selected, so the request is refused with a dialog. The processEvents call gives any
  // send that was wrongly queued a chance to reach the simulator before requests are checked.
  w.N13Click();
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].text, "请先选择一个串口！");
  EXPECT_EQ(dialogs_[0].caption, "提示");
  QCoreApplication::processEvents();
  EXPECT_EQ(sim_->stats(2).requests, 0u);

  w.lv_ports->setCurrentItem(w.lv_ports->topLevelItem(0));
  w.N13Click();
  EXPECT_EQ(log().last(), "[14:03:27]:com2-->01");
  ASSERT_TRUE(wait_until([&] { return CORE(w, a.devs[2]->received_bytes) == 8; }));
  EXPECT_EQ(dialogs_.size(), 1u);

  // bad_replies is set to 4 so the test can show that reset clears only the byte counters.
  in_station(w, [](tgf::Acquisition& a) { return a.devs[2]->bad_replies = 4; });
  w.N7Click();
  ASSERT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(dialogs_[1].text, "复位完成！");
  EXPECT_EQ(dialogs_[1].caption, "信息");
  EXPECT_EQ(CORE(w, a.devs[2]->sent_bytes), 0);
  EXPECT_EQ(CORE(w, a.devs[2]->received_bytes), 0);
  EXPECT_EQ(CORE(w, a.devs[2]->bad_replies), 4);
  EXPECT_EQ(CORE(w, a.total_sent), 1);  // the totals since start are kept
  EXPECT_EQ(row(0)[1], "1");   // rows show the new counts at their next update
}

// With nothing open the menus hold only their header and separator. Start refuses with a plain
// message whose caption is the display name set in the fixture.
TEST_F(E2E, StartWithoutAnyOpenPortSaysSoAndStaysIdle) {
  Tfrm_main& w = start_window();
  EXPECT_EQ(w.status_text(0), "打开0个串口");
  EXPECT_EQ(captions(w.menu_pop), QStringList({"显示以下端口", "-"}));
  EXPECT_EQ(captions(w.menu_pop_com), QStringList({"读数据", "-"}));
  w.N3Click();
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].kind, DialogRequest::PlainMessage);
  EXPECT_EQ(dialogs_[0].text, "没有可用串口！");
  EXPECT_EQ(dialogs_[0].caption, "ZEL电子靶流量计RS485通讯程序");
  EXPECT_FALSE(CORE(w, a.poll_timer->isActive()));
  EXPECT_TRUE(w.N3->isEnabled());
}

TEST_F(E2E, SettingsLoadWithDefaultsAndOutOfRangeIndexes) {
  // The section and key are written with different case and padded with spaces. len=-1 and
  // ig_type=7 fall outside their lists, so the combo box and radio group show their defaults.
  write_settings("[System]\r\n RATE = 9 \r\nlen=-1\r\nodd=4\r\nquit=0\r\nig_type=7\r\n");
  Tfrm_main& w = start_window();
  EXPECT_EQ(w.ed_fresh->text(), "1000");
  EXPECT_EQ(w.ed_fs->text(), "50");
  EXPECT_EQ(w.cmb_rate->currentText(), "2400");  // 9 is outside the list: the default
  EXPECT_EQ(w.cmb_len->currentText(), "8");
  EXPECT_EQ(w.cmb_odd->currentText(), "MRK");
  EXPECT_FALSE(w.chk_ignore->isChecked());
  EXPECT_FALSE(w.chk_quit->isChecked());
  EXPECT_EQ(w.rg_ignore_index(), 0);
  EXPECT_EQ(CORE(w, a.comm->baud_code), 9);
  EXPECT_EQ(CORE(w, a.comm->data_bits_code), 3);
  EXPECT_EQ(CORE(w, a.comm->parity_index), 4);
}

TEST_F(E2E, SaveChecksTheValuesThenWritesBothFilesAndAppliesTheLine) {
  add_meter(meter(1));
  write_definitions("[com]\r\ncom1=1,50\r\n");
  Tfrm_main& w = start_window();
  const QString ini = dir_.filePath("tgfmon.ini");
  const QString cfg = dir_.filePath("tgfmon.cfg");
  const std::string cfg_before = read_bytes(cfg);

  // Each rejected save shows exactly one plain message and writes neither file: the settings file
  // stays absent and the definitions keep their earlier bytes.
  struct Reject { QString fresh, fs; bool filter; QString ports; const char* message; } rejects[] = {
      {"  ", "50", false, "", "值不能为空"},
      {"1000", "", false, "", "值不能为空"},
      {"1000", "50", true, " ", "请输入需要忽略的串口号，以逗号分隔"},
      {"abc", "50", false, "", "采样频率必须是正整数（毫秒）"},
      {"0", "50", false, "", "采样频率必须是正整数（毫秒）"},
      {"-5", "50", false, "", "采样频率必须是正整数（毫秒）"},
  };
  for (const Reject& r : rejects) {
    dialogs_.clear();
    w.ed_fresh->setText(r.fresh);
    w.ed_fs->setText(r.fs);
    w.chk_ignore->setChecked(r.filter);
    w.ed_ports->setText(r.ports);
    w.btn_saveClick();
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].text, r.message);
    EXPECT_EQ(dialogs_[0].kind, DialogRequest::PlainMessage);
    EXPECT_EQ(read_bytes(ini), "<missing>");
    EXPECT_EQ(read_bytes(cfg), cfg_before);
  }

  dialogs_.clear();
  // The leading space is accepted and saved as written ("fresh= 500"), while the poll period
  // becomes 500.
  w.ed_fresh->setText(" 500");
  w.ed_fs->setText("50");
  w.cmb_rate->setCurrentIndex(5);
  w.cmb_len->setCurrentIndex(2);
  w.cmb_odd->setCurrentIndex(2);
  w.chk_ignore->setChecked(true);
  w.ed_ports->setText("3,5-7");
  w.chk_quit->setChecked(false);
  w.set_rg_ignore_index(1);
  // The memo uses bare newlines and holds an unclosed section and a partial line. It is saved as
  // written, converted to CRLF line ends and GBK, with a final CRLF added.
  w.memo_coms->setPlainText("[com]\ncom1=1,50,M3,一号表,8\n[broken\ncom2=RD");
  w.btn_saveClick();

  // The settings file holds a single [system] section with nine keys in a fixed order.
  EXPECT_EQ(read_bytes(ini),
            "[system]\r\nfresh= 500\r\nfs=50\r\nrate=5\r\nlen=2\r\nignore=1\r\nports=3,5-7\r\nodd=2\r\n"
            "quit=0\r\nig_type=1\r\n");
  EXPECT_EQ(read_bytes(cfg), tgf::utf8_to_gbk("[com]\r\ncom1=1,50,M3,一号表,8\r\n[broken\r\ncom2=RD\r\n"));
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].text, "参数保存成功！更改串口定义需要重新启动");
  EXPECT_EQ(dialogs_[0].caption, "提示");
  EXPECT_EQ(dialogs_[0].icon, QMessageBox::Information);
  EXPECT_EQ(CORE(w, a.poll_period), 500);
  EXPECT_EQ(CORE(w, a.comm->baud_code), 12);
  EXPECT_EQ(CORE(w, a.comm->data_bits_code), 2);
  EXPECT_EQ(CORE(w, a.comm->parity_index), 0);  // parity takes effect at the next start
  // The new rate reaches a port that is already open: the simulator sees its line switch to 9600
  // baud.
  EXPECT_TRUE(wait_until([&] { return sim_->stats(1).line_baud == 9600; }));

  // A second save updates the keys in place.
  w.ed_fresh->setText("250");
  w.btn_saveClick();
  EXPECT_EQ(read_bytes(ini),
            "[system]\r\nfresh=250\r\nfs=50\r\nrate=5\r\nlen=2\r\nignore=1\r\nports=3,5-7\r\nodd=2\r\n"
            "quit=0\r\nig_type=1\r\n");
  // The unattended start is a tenth key, written once it was switched on.
  w.chk_autostart->setChecked(true);
  w.btn_saveClick();
  EXPECT_TRUE(read_bytes(ini).ends_with("ig_type=1\r\nautostart=1\r\n")) << read_bytes(ini);
  w.chk_autostart->setChecked(false);
  w.btn_saveClick();
  EXPECT_TRUE(read_bytes(ini).ends_with("ig_type=1\r\nautostart=0\r\n")) << read_bytes(ini);
}

TEST_F(E2E, AMissingDefinitionsFileAndABadDefinitionLineDoNotStopStartUp) {
  for (int p : {1, 3}) add_meter(meter(p));
  {
    // With no definitions file the memo is empty and the port has address 0 and an empty request.
    Tfrm_main& w = start_window();  // no definitions file at all
    EXPECT_EQ(w.memo_coms->toPlainText(), "");
    EXPECT_EQ(captions(w.menu_pop_com).size(), 4);  // the panel items are still built
    EXPECT_EQ(CORE(w, a.devs[1]->address), 0);
    EXPECT_EQ(CORE(w, a.devs[1]->request_text), "");
    w_.reset();
  }
  // com3's second field is empty and therefore bad. Fields before it still apply, the port still
  // opens, and the log names the line with its text.
  write_definitions("[com]\r\ncom3=1,,M3\r\ncom1=1,50\r\n");
  w_ = std::make_unique<Tfrm_main>(exe_);
  Tfrm_main& w = *w_;
  EXPECT_EQ(CORE(w, a.devs[3]->address), 1);   // applied before the bad field
  EXPECT_EQ(CORE(w, a.devs[3]->decimals), 4);  // the bad field and after: defaults
  EXPECT_TRUE(CORE(w, a.devs[3]->opened));
  EXPECT_TRUE(CORE(w, a.devs[1]->opened));
  EXPECT_EQ(CORE(w, a.devs[1]->decimals), 3);
  bool named = false;
  for (const QString& l : log()) named |= l.startsWith("com3 ") && l.contains("1,,M3");
  EXPECT_TRUE(named) << log().join("\n").toStdString();
  EXPECT_EQ(w.memo_coms->toPlainText(), "[com]\ncom3=1,,M3\ncom1=1,50\n");
  EXPECT_EQ(w.status_text(0), "打开2个串口");
}

// The window is destroyed right after a pass. Replies then arrive with no window, and the event
// loop runs for about 100 ms so that any notification left over would be delivered.
TEST_F(E2E, ShutdownClosesEveryOpenedPortAndNoNotificationFollows) {
  for (int p : {1, 2, 3}) add_meter(meter(p));
  Tfrm_main& w = start_window();
  w.N3Click();
  w.N4Click();
  w_.reset();
  // Replies to the last pass and unsolicited bytes arrive after the window went.
  for (int p : {1, 2, 3}) sim_->inject(p, kReply);
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(5);
  }
  for (int p : {1, 2, 3}) {
    // A result of 0 from pcomm_open is taken to mean the port is free again. It is closed again
    // right away so TearDown can remove the simulator.
    EXPECT_EQ(pcomm_open(p), 0) << "port " << p << " still held";
    pcomm_close(p);
  }
}

TEST_F(E2E, TheStatusBarShowsThePassesCountsBeforeTheWindowPaintsAgain) {
  for (int p : {2, 5, 9}) add_meter(meter(p));
  write_definitions("[com]\r\ncom2=1,50\r\ncom5=1,50\r\ncom9=1,50\r\n");
  Tfrm_main& w = start_window();
  w.N3Click();
  w.N4Click();
  // After a single turn of the event loop the label already shows the pass counts, without waiting
  // for a full repaint.
  QCoreApplication::processEvents();  // one turn of the loop, as before a repaint
  // The label itself, as the status bar paints it.
  EXPECT_EQ(w.st_panels[1]->text(), "发送:3,接收:0");
  ASSERT_TRUE(wait_until([&] { return CORE(w, a.total_received) == 24; }));
  w.N3Click();
  w.N4Click();
  QCoreApplication::processEvents();
  // The second pass adds three sent, and the first pass's 24 received bytes have been counted by
  // then.
  EXPECT_EQ(w.st_panels[1]->text(), "发送:6,接收:24");
}

TEST_F(E2E, AnEmptyRequestAndTheUnusedMessagesLeaveNoTrace) {
  add_meter(meter(1));
  add_meter(meter(2));
  // com2 gets an empty request: it is not logged, sends no bytes and is not counted.
  write_definitions("[com]\r\ncom1=1,50\r\n");  // com2 has no definition: an empty text request
  Tfrm_main& w = start_window();
  const int before = log().size();
  w.N3Click();
  w.N4Click();
  EXPECT_EQ(log().mid(before), QStringList({"[14:03:27]:com1-->01"}));
  EXPECT_EQ(CORE(w, a.devs[2]->sent_bytes), 0);
  EXPECT_EQ(w.status_text(1), "发送:1,接收:0");
  ASSERT_TRUE(wait_until([&] { return CORE(w, a.total_received) == 8; }));

  const QStringList log_before = log();
  // The two message ids are sent synchronously to the acquisition on its own thread. The log, the
  // totals and the row must stay as they were.
  in_station(w, [](tgf::Acquisition& a) {
    for (int msg : {WM_UNUSED_1027, WM_UNUSED_1028}) {
      WindowMessage m(msg, 1, 8);
      QCoreApplication::sendEvent(&a, &m);
    }
    return 0;
  });
  EXPECT_EQ(log(), log_before);
  EXPECT_EQ(CORE(w, a.total_sent), 1);
  EXPECT_EQ(CORE(w, a.total_received), 8);
  EXPECT_EQ(row(0), QStringList({"com1", "1", "8", "0", "0", "ok"}));
}

// A block of the right length that no meter of this scale can have sent keeps
// the panel on the last true reading, counts bad, and says why once.
TEST_F(E2E, AReplyThatIsNotPlausibleLeavesThePanelOnTheLastTrueReading) {
  add_meter(meter(3));
  write_definitions("[com]\r\ncom3=1,50\r\n");
  Tfrm_main& w = start_window();
  w.N3Click();
  w.N4Click();
  ASSERT_TRUE(wait_until([&] { return CORE(w, a.devs[3]->received_bytes) == 8; }));
  ASSERT_EQ(label(3, 2), "1.234");

  struct Case {
    std::vector<uint8_t> block;
    const char* why;  // the reason line, or empty when it is not the first of a stretch
  } cases[] = {
      {{0x00, 0x99, 0x99, 0x99, 0x99, 0x99, 0xD2, 0x04}, "累计值跳变"},
      {{0x00, 0x00, 0x1A, 0x34, 0x56, 0x78, 0xD2, 0x04}, ""},
      {{0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF}, ""},
  };
  // Tracks the byte count to expect: 8 from the first good reply plus 8 for each injected block.
  int64_t received = 8;
  int bad = 0;
  for (const Case& c : cases) {
    sim_->inject(3, c.block);
    received += 8;
    ASSERT_TRUE(wait_until([&] { return CORE(w, a.devs[3]->received_bytes) == received; }));
    ++bad;
    EXPECT_EQ(label(3, 2), "1.234");
    EXPECT_EQ(label(3, 4), "123.45678");
    EXPECT_EQ(CORE(w, a.devs[3]->bad_replies), bad);
    const QStringList lines = log();
    if (*c.why) {
      EXPECT_EQ(lines.last(), QString::fromUtf8("[14:03:27]:com3 答复不可信（%1），不予采用").arg(QString::fromUtf8(c.why)));
    } else {
      EXPECT_TRUE(lines.last().startsWith("[14:03:27]:com3 <--")) << lines.last().toStdString();
    }
  }
  // One true reply of four blocks: most were rejected, so the row does not read ok.
  EXPECT_EQ(row(0).last(), QString::fromUtf8("网络差"));
  sim_->inject(3, kReply);
  ASSERT_TRUE(wait_until([&] { return CORE(w, a.devs[3]->received_bytes) == received + 8; }));
  EXPECT_EQ(CORE(w, a.devs[3]->bad_replies), bad);  // the level holds: the true reply is taken
}

// An export on 历史趋势 is told where the operator looks next: the window's
// status bar keeps it, and the log has it with its time.
TEST_F(E2E, AnExportSaysWhereItsFileWentInTheStatusBarAndTheLog) {
  add_meter(meter(3));
  write_definitions("[com]\r\ncom3=1,50\r\n");
  Tfrm_main& w = start_window();
  auto* page = w.findChild<tgf::history::HistoryPage*>("page_history");
  ASSERT_NE(page, nullptr);
  auto* bar = w.findChild<QLabel*>("st_export");
  ASSERT_NE(bar, nullptr);
  // The second path lies under a folder that does not exist, so saving there fails.
  const QString written = dir_.filePath("daily.csv"), missing = dir_.filePath("none/daily.csv");
  for (const auto& [path, ok, says] : {std::tuple{written, true, QString::fromUtf8("已导出每日用量：") + written},
                                       std::tuple{missing, false, QString::fromUtf8("每日用量未导出：")}}) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(page->save_daily(path), ok);
    EXPECT_TRUE(bar->text().startsWith(says)) << bar->text().toStdString();
    const QString line = bar->text();
    // The bar text must also appear in the log after a "[time]:" stamp, and the wait allows for
    // the station's thread to deliver it.
    ASSERT_TRUE(wait_until([&] {
      const QStringList l = log();
      return std::any_of(l.begin(), l.end(), [&](const QString& s) { return s.startsWith('[') && s.endsWith("]:" + line); });
    })) << log().join("\n").toStdString();
  }
}
