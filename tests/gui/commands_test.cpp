/*
 * Drives the main window's commands for clearing and saving the log, confirming exit and showing
 * the about box, and checks that Qt's own dialogs come up in Chinese. A global environment
 * provides one TgfApplication for all tests, which does not quit when its last window closes. The
 * fixture points the port and data folders into a temporary directory. It installs a dialog
 * responder that records every DialogRequest in asked and answers from the answers queue in order,
 * falling back to a default DialogAnswer once the queue runs out. window() builds a fresh
 * Tfrm_main and clears asked, and TearDown destroys the window before removing the responder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <memory>

#include "dialogs.h"
#include "frmMain.h"
#include "gbk.h"
#include "logview.h"
#include "profile.h"
#include "qt_app.h"
#include "tgf_application.h"

namespace {

// Registered during static initialisation, so it is in place before any test runs. Its setting
// keeps a test that closes the window from ending the application.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<TgfApplication>(
    [] { QApplication::setQuitOnLastWindowClosed(false); }));  // tests close windows on purpose

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal check here stops the test before anything is written into a folder that was never
    // made.
    ASSERT_TRUE(dir_.isValid());
    QDir root(dir_.path());
    root.mkpath("ports");
    root.mkpath("bin");
    qputenv("TGFMON_PORTS", root.filePath("ports").toLocal8Bit());
    qputenv("TGFMON_PORT_DEFAULTS", "0");
    qputenv("XDG_DATA_HOME", root.filePath("data").toLocal8Bit());
    // A request is recorded before it is answered, so a test sees every question even when no
    // answer was queued.
    set_dialog_responder([this](const DialogRequest& r) {
      asked.push_back(r);
      if (answers.empty()) return DialogAnswer{};
      DialogAnswer a = answers.front();
      answers.pop_front();
      return a;
    });
    // Points at bin in the scratch folder. That folder holds no program unless a test copies one
    // in, as the about test does.
    exe_ = root.filePath("bin/tgfmon");
  }
  void TearDown() override {
    // The window is destroyed while the recorder is still installed. Only then are real dialogs
    // restored.
    win.reset();
    set_dialog_responder({});
  }
  Tfrm_main& window() {
    // Assigning to win destroys any previous window first. asked is cleared afterwards, so
    // questions raised while constructing the window are not counted.
    win = std::make_unique<Tfrm_main>(exe_);
    asked.clear();
    return *win;
  }
  // Returns the raw bytes, or "<missing>" when the file cannot be opened. This lets a test tell an
  // absent file from an empty one.
  std::string bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "<missing>";
  }
  QString path(const QString& name) { return QDir(dir_.path()).filePath(name); }

  QTemporaryDir dir_;
  QString exe_;
  std::unique_ptr<Tfrm_main> win;
  std::vector<DialogRequest> asked;
  std::deque<DialogAnswer> answers;
};

}  // namespace

TEST_F(Commands, ClearLogEmptiesTheLog) {
  Tfrm_main& w = window();
  w.log_line("[14:03:27]:com3-->01");
  w.N6Click();
  EXPECT_EQ(w.Memo1->line_count(), 0);
  EXPECT_TRUE(asked.empty());
}

namespace {
// The umask can only be read by setting it, so it is set to 0, restored at once, and the old value
// returned.
mode_t current_umask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}
}  // namespace

// Three cases. A .txt name answered Yes clears the log. A bare name gets txt appended and,
// answered No, keeps the log. An empty name is a cancelled dialog and stops before the question.
TEST_F(Commands, SaveLogWritesGbkLinesWithCrLfThenAsksWhetherToClear) {
  struct Case {
    QString chosen;   // what the user picks; empty = cancel
    int answer;       // to the question
    QString written;  // the file that must appear
    bool cleared;
  } cases[] = {
      {path("a.txt"), QMessageBox::Yes, path("a.txt"), true},
      {path("b"), QMessageBox::No, path("b.txt"), false},  // the default extension is added
      {QString(), QMessageBox::Yes, QString(), false},
  };
  for (const Case& c : cases) {
    Tfrm_main& w = window();
    w.log_line("[14:03:27]:com3-->01");
    w.log_line("com7 定义有误");
    // Two answers in order: the path for the save dialog, then the reply to the clear question.
    answers = {DialogAnswer{QMessageBox::Ok, c.chosen}, DialogAnswer{c.answer, {}}};
    w.N12Click();
    ASSERT_GE(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, DialogRequest::SaveFile);
    EXPECT_EQ(asked[0].default_suffix, "txt");
    if (c.chosen.isEmpty()) {
      EXPECT_EQ(asked.size(), 1u);  // cancelled: no question
      EXPECT_EQ(w.Memo1->line_count(), 2);
      continue;
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].text, "保存成功!是否清除信息窗口？");
    EXPECT_EQ(asked[1].caption, "提示");
    EXPECT_EQ(asked[1].icon, QMessageBox::Question);
    EXPECT_EQ(asked[1].buttons, QMessageBox::Yes | QMessageBox::No);
    // Lines end in CR LF, the last one included, and the text is stored as GBK. Only the part
    // after "com7" needs converting, since ASCII bytes are the same in GBK.
    EXPECT_EQ(bytes(c.written), "[14:03:27]:com3-->01\r\ncom7" + tgf::utf8_to_gbk(" 定义有误") + "\r\n");
    // A new log is for owner and group only, whatever the umask lets through.
    struct stat st {};
    ASSERT_EQ(::stat(c.written.toLocal8Bit().constData(), &st), 0);
    // Expected mode is 0640 masked by the umask. With umask 022 that is 0640 & ~022 = 0640; with
    // 077 it is 0600.
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~current_umask()) << c.written.toStdString();
    EXPECT_EQ(w.Memo1->line_count(), c.cleared ? 0 : 2);
  }
}

// The longer old file is replaced, not partly overwritten, so an empty log leaves zero bytes. The
// clear question is still asked.
TEST_F(Commands, SavingReplacesAFileAndAnEmptyLogGivesAnEmptyFile) {
  QFile old(path("log.txt"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("older and longer content\r\n");
  old.close();
  Tfrm_main& w = window();
  answers = {DialogAnswer{QMessageBox::Ok, path("log.txt")}, DialogAnswer{QMessageBox::No, {}}};
  w.N12Click();
  EXPECT_EQ(bytes(path("log.txt")), "");
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(Commands, AFailedSaveIsReportedAndKeepsTheLog) {
  Tfrm_main& w = window();
  w.log_line("[14:03:27]:com3-->01");
  const QString target = path("no/such/folder/log.txt");
  // Only the path is queued. The second request, the error box, gets the default answer.
  answers = {DialogAnswer{QMessageBox::Ok, target}};
  // Called as the menu does: through the event loop, where the application
  // reports what escapes a handler and goes on.
  QMetaObject::invokeMethod(&w, "N12Click", Qt::QueuedConnection);
  QCoreApplication::processEvents();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].icon, QMessageBox::Critical);
  EXPECT_TRUE(asked[1].text.contains("no/such/folder")) << asked[1].text.toStdString();
  EXPECT_EQ(w.Memo1->line_count(), 1);
  EXPECT_EQ(bytes(target), "<missing>");
}

// The last field counts recorded questions: an unticked box closes without asking, and when
// ticked, No stays open while Yes closes.
TEST_F(Commands, ExitAsksOnlyWhenConfirmationIsTicked) {
  struct Case { bool confirm; int answer; bool closes; size_t questions; } cases[] = {
      {false, QMessageBox::No, true, 0},
      {true, QMessageBox::No, false, 1},
      {true, QMessageBox::Yes, true, 1},
  };
  for (const Case& c : cases) {
    Tfrm_main& w = window();
    w.show();
    w.chk_quit->setChecked(c.confirm);  // its current state counts, saved or not
    answers = {DialogAnswer{c.answer, {}}};
    w.N9Click();
    EXPECT_EQ(w.isVisible(), !c.closes) << c.confirm << c.answer;
    ASSERT_EQ(asked.size(), c.questions);
    if (c.questions) {
      EXPECT_EQ(asked[0].text, "确定要退出系统？");
      EXPECT_EQ(asked[0].caption, "确认");
      EXPECT_EQ(asked[0].icon, QMessageBox::Question);
    }
  }
}

TEST_F(Commands, AboutShowsTheVersionsOfTheProgramAndTheDriverBesideIt) {
  // The real program and driver, copied into the scratch folder.
  ASSERT_TRUE(QFile::copy(TGF_BIN_DIR "/tgfmon", exe_));
  ASSERT_TRUE(QFile::copy(TGF_BIN_DIR "/libpcomm.so", path("bin/libpcomm.so")));
  Tfrm_main& w = window();
  QString caption, ver, dll;
  int shown = 0;
  for (int i = 0; i < 2; ++i) {
    // Queued before the modal call, the timer fires inside the dialog's own event loop. It reads
    // both labels by object name and closes the dialog so N10Click returns. If no modal widget is
    // up, shown stays below 2.
    QTimer::singleShot(0, [&] {
      QWidget* dlg = QApplication::activeModalWidget();
      if (!dlg) return;
      ++shown;
      caption = dlg->windowTitle();
      ver = dlg->findChild<QLabel*>("lb_ver")->text();
      dll = dlg->findChild<QLabel*>("lb_ver1")->text();
      dlg->close();
    });
    w.N10Click();  // modal; the timer above answers it
  }
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(caption, "关于--ZEL电子靶流量计RS485通讯程序");
  EXPECT_EQ(ver, "Ver:3.2.1.1220");
  EXPECT_EQ(dll, "DLL:1.0.0.1");
}

TEST_F(Commands, QtsOwnButtonsAndDialogsSpeakChinese) {
  // Fatal, since every check below depends on the Chinese texts for Qt being loaded.
  ASSERT_TRUE(static_cast<TgfApplication*>(qApp)->chinese_qt_texts());
  QMessageBox box(QMessageBox::Question, "确认", "确定要退出系统？",
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
  const struct { QMessageBox::StandardButton button; const char* text; } buttons[] = {
      {QMessageBox::Yes, "是(&Y)"}, {QMessageBox::No, "否(&N)"},
      {QMessageBox::Ok, "确定"}, {QMessageBox::Cancel, "取消"},
  };
  for (const auto& b : buttons) EXPECT_EQ(box.button(b.button)->text(), b.text);

  // The save dialog the log's save shows, and an edit box's own menu.
  QFileDialog save;
  save.setAcceptMode(QFileDialog::AcceptSave);
  // Forces Qt's widget dialog, whose labels can be read back with labelText.
  save.setOption(QFileDialog::DontUseNativeDialog);
  EXPECT_EQ(save.labelText(QFileDialog::LookIn), "查找范围：");
  EXPECT_EQ(save.labelText(QFileDialog::FileName), "文件名称(&N)：");
  EXPECT_EQ(save.labelText(QFileDialog::Reject), "取消");
  QLineEdit edit("x");
  // The caller owns the menu createStandardContextMenu returns, so the unique_ptr deletes it.
  std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  EXPECT_EQ(menu->actions().first()->text(), "撤消(&U)\tCtrl+Z");
}

TEST_F(Commands, OnlyTheTwoButtonsAnswerTheExitQuestion) {
  Tfrm_main& w = window();
  w.show();
  w.chk_quit->setChecked(true);
  // Without a responder the exit question is a real QMessageBox, which keys and close() can act
  // on.
  set_dialog_responder({});  // the real message box
  struct Step { const char* what; bool still_open; } seen[3] = {};
  // Runs inside the box's modal loop. Esc and close() must both leave it visible, so neither
  // counts as an answer. Clicking No then ends the loop.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "确定要退出系统？");
    QTest::keyClick(box, Qt::Key_Escape);
    seen[0] = {"Esc", box->isVisible()};
    box->close();  // as the title bar's close button and Alt+F4 ask
    seen[1] = {"close", box->isVisible()};
    // Recorded before the click, because after No the box is gone and is not inspected again.
    seen[2] = {"No", true};
    box->button(QMessageBox::No)->click();
  });
  // FormCloseQuery runs the box's modal loop and returns whether the window may close.
  EXPECT_FALSE(w.FormCloseQuery());  // No keeps the window open
  for (const Step& s : seen) EXPECT_TRUE(s.still_open) << s.what;

  // Esc is ignored again, and Yes lets FormCloseQuery return true.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, Qt::Key_Escape);
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_TRUE(w.FormCloseQuery());
}
