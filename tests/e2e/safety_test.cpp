// The window against simulated meters where the operator could lose data or be
// shown a plausible wrong number: bad definitions, files that cannot be read or
// are not GBK, bad port lists, ports that do not open, devices that vanish.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "cls_dev.h"
#include "e2e_fixture.h"
#include "gbk.h"
#include "logview.h"

using tgfsim::MeterConfig;
using namespace std::chrono_literals;

namespace {
// Each meter answers at address 1 with full scale 50 and the fixed reply kReply, so the readings
// the tests expect come from that reply.
MeterConfig meter(int port) {
  MeterConfig m;
  m.port = port;
  m.address = 1;
  m.full_scale = 50;
  m.fixed_reply = kReply;
  return m;
}

// Returns the index of the first log line that starts with the prefix, or -1 if none does; the
// tests compare these indexes to check the order of lines.
int line_index(const QStringList& log, const QString& prefix) {
  for (int i = 0; i < log.size(); ++i)
    if (log[i].startsWith(prefix)) return i;
  return -1;
}
}  // namespace

TEST_F(E2E, ATypoInADefinitionIsRefusedAtSaveAndNothingIsWritten) {
  add_meter(meter(1));
  write_definitions("[com]\r\ncom1=1,50\r\n");
  Tfrm_main& w = start_window();
  // The definitions file's bytes are saved here and compared after each refused save.
  const std::string cfg_before = read_bytes(dir_.filePath("tgfmon.cfg"));

  struct Case { const char* memo; const char* message; } cases[] = {
      {"[com]\ncom43=3,5O0,M3,3#蒸汽,8\n", "com43 的定义第2项 \"5O0\" 不是数字"},
      {"[com]\ncom1=1,50\n  COM7 = 1,50,M3,x,8a \n", "com7 的定义第5项 \"8a\" 不是整数"},
  };
  for (const Case& c : cases) {
    // The dialogs are cleared for each case, so the count of one belongs to that case's save
    // alone.
    dialogs_.clear();
    w.memo_coms->setPlainText(QString::fromUtf8(c.memo));
    w.btn_saveClick();
    ASSERT_EQ(dialogs_.size(), 1u) << c.memo;
    EXPECT_EQ(dialogs_[0].text, QString::fromUtf8(c.message));
    EXPECT_EQ(dialogs_[0].kind, DialogRequest::PlainMessage);
    EXPECT_EQ(read_bytes(dir_.filePath("tgfmon.ini")), "<missing>");
    EXPECT_EQ(read_bytes(dir_.filePath("tgfmon.cfg")), cfg_before);
  }

  // Lines that are not a port's definition pass as they always did.
  dialogs_.clear();
  w.memo_coms->setPlainText(QString::fromUtf8("; 备注\n[com]\ncom1=1,50\n\n[other]\ncom5=x,y\ncom300=1,zz\n"));
  w.btn_saveClick();
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_TRUE(dialogs_[0].text.startsWith(QString::fromUtf8("参数保存成功！"))) << dialogs_[0].text.toStdString();
}

// The value "5O0" stands where com3's second field should be a number, while com4's definition is
// valid.
TEST_F(E2E, ADefinitionThatFailedAtStartShowsOnItsPanelAndRowAndIsStillPolled) {
  add_meter(meter(3));
  add_meter(meter(4));
  write_definitions("[com]\r\ncom3=1,5O0,M3,3#蒸汽,8\r\ncom4=1,50,M3,4#回水,8\r\n");
  Tfrm_main& w = start_window();
  EXPECT_EQ(label(3, 1), "com3");  // the fields after the bad one were never applied
  EXPECT_EQ(label(3, 2), "定义有误");
  EXPECT_EQ(label(3, 4), "定义有误");
  EXPECT_EQ(row(0)[5], "定义有误");

  w.N3Click();
  w.N4Click();
  // The test waits until each simulated device has received 8 bytes, which shows the port with the
  // bad definition is polled like the good one.
  ASSERT_TRUE(wait_until([&] { return CORE(w, a.devs[3]->received_bytes) == 8 && CORE(w, a.devs[4]->received_bytes) == 8; }));
  EXPECT_GE(line_index(log(), "[14:03:27]:com3-->01"), 0);
  EXPECT_EQ(label(3, 2), "定义有误");  // not 1.234 decoded at full scale 1
  EXPECT_EQ(label(3, 4), "定义有误");  // nor a total 100x off in the normal digits
  EXPECT_EQ(row(0), QStringList({"com3", "1", "8", "0", "0", "定义有误"}));
  EXPECT_EQ(label(4, 2), "1.234");
  EXPECT_EQ(label(4, 4), "123.45678");
  EXPECT_EQ(row(1)[5], "ok");
  // Offline and back: the panel's painting must not bring a number back.
  for (int i = 0; i < 3; ++i) w.Timer2Timer();
  EXPECT_EQ(label(3, 2), "定义有误");
  EXPECT_EQ(label(3, 4), "定义有误");
}

// A folder is created at the definitions file's path, so the path exists and reading it fails. The
// save must then be refused with the file's name, and nothing may be written.
TEST_F(E2E, ADefinitionsFileThatCouldNotBeReadIsNeverOverwritten) {
  add_meter(meter(1));
  // A folder where the file should be: it exists, and reading it fails.
  ASSERT_TRUE(QDir().mkpath(dir_.filePath("tgfmon.cfg")));
  Tfrm_main& w = start_window();
  EXPECT_GE(line_index(log(), "未读取串口定义文件："), 0) << log().join("\n").toStdString();

  w.ed_fresh->setText("500");
  w.btn_saveClick();
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_TRUE(dialogs_[0].text.startsWith("串口定义文件启动时未能读取，为免覆盖，未保存任何设置："))
      << dialogs_[0].text.toStdString();
  EXPECT_TRUE(dialogs_[0].text.contains("tgfmon.cfg"));
  EXPECT_EQ(read_bytes(dir_.filePath("tgfmon.ini")), "<missing>");
  // The folder is still there after the save, so it was not replaced by a file.
  EXPECT_TRUE(QFileInfo(dir_.filePath("tgfmon.cfg")).isDir());
}

// Each case's bytes are written raw. After a save that changes only the sampling period, the
// definitions file must be identical to those bytes.
TEST_F(E2E, DefinitionsThatAreNotGbkSurviveASaveByteForByte) {
  add_meter(meter(1));
  struct Case {
    const char* what;
    std::string bytes;
    const char* title;     // of com1's panel
    const char* log_line;  // what start-up says about the file
  } cases[] = {
      {"stray bytes", "[com]\r\ncom1=1,50,M3,A\x80\xC7,8\r\n; \xFF\r\n", "com1-(A", "串口定义文件第2行含有不是 GBK 的字节，保存时原样保留"},
      {"UTF-8", "[com]\r\ncom1=1,50,M3,一号表,8\r\n", "com1-(一号表)", "串口定义文件是 UTF-8 编码，按 UTF-8 读取，保存时仍为 UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      QFile f(dir_.filePath("tgfmon.cfg"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(c.bytes.data(), static_cast<qint64>(c.bytes.size()));
    }
    QFile::remove(dir_.filePath("tgfmon.ini"));  // the last case's save: each starts at the default period
    Tfrm_main& w = start_window();
    EXPECT_TRUE(label(1, 1).startsWith(QString::fromUtf8(c.title))) << label(1, 1).toStdString();
    EXPECT_TRUE(log().contains(QString::fromUtf8(c.log_line))) << log().join("\n").toStdString();
    w.ed_fresh->setText("750");
    dialogs_.clear();
    w.btn_saveClick();
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].text, QString::fromUtf8("参数保存成功！\n已生效：采样频率")) << "the lines read back unchanged";
    EXPECT_EQ(read_bytes(dir_.filePath("tgfmon.cfg")), c.bytes);
    // The window and simulator are torn down and a fresh simulator with meter 1 is made, so the
    // next case starts like a first launch.
    w_.reset();
    sim_->stop();
    sim_ = std::make_unique<tgfsim::Simulator>(ports_.toStdString());
    add_meter(meter(1));
  }
}

// With chk_ignore checked, the save validates the port list. A bad list is refused with a message
// naming the bad item and no settings file. A list with a full-width comma is saved as typed.
TEST_F(E2E, ThePortListIsCheckedAtSaveAndFullWidthCommasSeparate) {
  add_meter(meter(1));
  write_definitions("[com]\r\ncom1=1,50\r\n");
  Tfrm_main& w = start_window();
  // One bad list and one good; the grammar's table is port_list_test.cpp.
  struct Case { const char* list; const char* bad; } cases[] = {
      {"3,5-", "5-"},
      {"41，42", nullptr},
  };
  for (const Case& c : cases) {
    dialogs_.clear();
    // The settings file is removed for each case, so its absence after the save shows that a
    // refusal wrote nothing.
    QFile::remove(dir_.filePath("tgfmon.ini"));
    w.chk_ignore->setChecked(true);
    w.ed_ports->setText(QString::fromUtf8(c.list));
    w.btn_saveClick();
    ASSERT_EQ(dialogs_.size(), 1u) << c.list;
    if (c.bad) {
      EXPECT_EQ(dialogs_[0].text,
                QString::fromUtf8("串口列表中的 \"%1\" 不是串口号（0-255）或范围（如 5-7）").arg(QString::fromUtf8(c.bad)));
      EXPECT_EQ(read_bytes(dir_.filePath("tgfmon.ini")), "<missing>") << c.list;
    } else {
      EXPECT_EQ(dialogs_[0].text, QString::fromUtf8("参数保存成功！\n重新启动程序后生效：串口排除")) << c.list;
      // The expected entry is converted with utf8_to_gbk before the search, so the test expects
      // the settings file to hold the list in GBK.
      EXPECT_NE(read_bytes(dir_.filePath("tgfmon.ini")).find(tgf::utf8_to_gbk(std::string("ports=") + c.list)),
                std::string::npos);
    }
  }
}

// On the first run (ig_type=1), only the listed ports 41 and 42 open. On the second (ig_type=0),
// the valid entry 41 is kept closed, 42 opens, and the bad entry "abc" is reported.
TEST_F(E2E, StartUpReadsTheListWithFullWidthCommasAndSaysWhenAStoredListIsBad) {
  for (int p : {41, 42, 43}) add_meter(meter(p));
  write_settings("[system]\r\nignore=1\r\nig_type=1\r\nports=41，42\r\n");
  {
    Tfrm_main& w = start_window();
    EXPECT_TRUE(CORE(w, a.devs[41]->opened));
    EXPECT_TRUE(CORE(w, a.devs[42]->opened));
    EXPECT_FALSE(CORE(w, a.devs[43]->opened));
    w_.reset();
  }
  write_settings("[system]\r\nignore=1\r\nig_type=0\r\nports=41,abc\r\n");
  // The second window is built directly, after the first one was reset, so it reads the rewritten
  // settings.
  w_ = std::make_unique<Tfrm_main>(exe_);
  EXPECT_FALSE(CORE(*w_, a.devs[41]->opened));
  EXPECT_TRUE(CORE(*w_, a.devs[42]->opened));
  EXPECT_TRUE(log().contains("串口列表中的 \"abc\" 不是串口号或范围（0-255），请在设置页改正")) << log().join("\n").toStdString();
}

// A stored range past 255 is read as ending at 256, so 41 and 200 stay closed while 5 opens, and
// the log says how the range was read.
TEST_F(E2E, AStoredRangeEndingAbove255KeepsTheExcludedPortsClosed) {
  for (int p : {5, 41, 200}) add_meter(meter(p));
  // 忽略以下串口 8-300: an older version saved it; the user meant every port from 8 on.
  write_settings("[system]\r\nignore=1\r\nig_type=0\r\nports=8-300\r\n");
  Tfrm_main& w = start_window();
  EXPECT_TRUE(CORE(w, a.devs[5]->opened));
  EXPECT_FALSE(CORE(w, a.devs[41]->opened));
  EXPECT_FALSE(CORE(w, a.devs[200]->opened));
  EXPECT_TRUE(log().contains("串口列表中的 \"8-300\" 按 \"8-256\" 读取（串口号最大 255），请在设置页改正"))
      << log().join("\n").toStdString();
}

TEST_F(E2E, APortThatExistsButDoesNotOpenGetsItsReasonAfterTheScan) {
  for (int p : {1, 2, 3}) add_meter(meter(p));
  sim_->start();
  // com2's terminal stands in for the kernel console; com3 is held by another
  // process.
  const std::string console = std::filesystem::read_symlink(sim_->link_path(2)).string();
  // The consoles file lists com2's terminal, and TGFMON_CONSOLE_LIST points the program at it.
  const QString list = dir_.filePath("consoles");
  {
    QFile f(list);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(console + "\n"));
  }
  setenv("TGFMON_CONSOLE_LIST", list.toLocal8Bit().constData(), 1);
  const std::string held = std::filesystem::read_symlink(sim_->link_path(3)).string();
  // After trying to open and lock com3's terminal, the child writes one byte to the pipe. The
  // parent blocks on that byte, so the window starts only once the lock is settled, and ok == 1
  // confirms it is held.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(held.c_str(), O_RDWR | O_NOCTTY);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
    [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);

  Tfrm_main& w = start_window();
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The variable is removed, so later tests do not inherit the console list.
  unsetenv("TGFMON_CONSOLE_LIST");
  const QStringList l = log();
  const int ok1 = line_index(l, "com1 ....ok!");
  const int refused2 = line_index(l, QString::fromStdString("com2 无法打开 " + console + "："));
  const int refused3 = line_index(l, QString::fromStdString("com3 无法打开 " + held + "："));
  ASSERT_GE(refused2, 0) << l.join("\n").toStdString();
  ASSERT_GE(refused3, 0) << l.join("\n").toStdString();
  // com2's refusal comes after com1's ok line, so the reasons are logged after the scan.
  EXPECT_GT(refused2, ok1);
  EXPECT_TRUE(l[refused2].endsWith("是系统控制台，不作为仪表串口"));
  // The message must carry the holder's pid.
  EXPECT_TRUE(l[refused3].contains("被其他程序占用（进程 " + QString::number(holder))) << l[refused3].toStdString();
  // Ports with no device behind them say nothing.
  EXPECT_EQ(line_index(l, "com4 "), -1);
  // Of the three meters, only com1 opened.
  EXPECT_EQ(w.status_text(0), "打开1个串口");
}

TEST_F(E2E, AVanishedMeterIsLoggedAndItsRowReadsOfflineUntilItReturns) {
  add_meter(meter(5));
  write_definitions("[com]\r\ncom5=1,50\r\n");
  Tfrm_main& w = start_window();
  w.N3Click();
  ASSERT_TRUE(wait_until([&] { return CORE(w, a.devs[5]->received_bytes) > 0; }));
  w.N4Click();

  sim_->vanish(5, 0ms);
  ASSERT_TRUE(wait_until([&] {
    // Each attempt runs a polling pass inside the station, so the disconnect is found by polling.
    in_station(w, [](tgf::Acquisition& a) { a.poll_all(); return 0; });
    return log().contains("com5 设备已断开");
  }));
  EXPECT_EQ(row(0)[5], "脱机");
  // The row must still read offline after a pass made while the device is gone.
  in_station(w, [](tgf::Acquisition& a) { a.poll_all(); return 0; });  // further passes while it is gone change nothing
  EXPECT_EQ(row(0)[5], "脱机");

  sim_->come_back(5);
  ASSERT_TRUE(wait_until(
      [&] {
        in_station(w, [](tgf::Acquisition& a) { a.poll_all(); return 0; });
        return log().contains("com5 设备已恢复");
      },
      5000));
  // Back to what the counters say (the pass that met the hang-up went unanswered).
  ASSERT_TRUE(wait_until([&] { return row(0)[5] != "脱机"; }));
}
