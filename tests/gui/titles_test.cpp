// Titles as the window system shows them: under a virtual X server of its
// own, the test reads _NET_WM_NAME of each native window (what a window
// manager draws in the title bar) and the main window's place on the screen.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app_title.h"
#include "dialogs.h"
#include "frmMain.h"
#include "qt_app.h"
#include "tgf_application.h"

namespace {

// Starts Xvfb on a display number it picks itself (-displayfd) before the
// application object exists, and makes Qt use it.
class XvfbEnvironment : public ::testing::Environment {
 public:
  static inline std::string display;  // ":N", empty when Xvfb did not start
  static inline std::string failure;

  void SetUp() override {
    int fds[2];
    if (pipe(fds) != 0) return fail("no pipe for Xvfb");
    const std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
      // The server goes with the test, even when the test crashes, and keeps
      // none of the test's output open.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return fail("cannot start Xvfb (Debian package xvfb)");
    }
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return fail("Xvfb did not start (Debian package xvfb) or named no display");
    display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  void fail(const char* why) {
    failure = why;
    // The application object still needs a platform; the tests then fail
    // with the reason.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  pid_t pid_ = -1;
};

// Registered in this order: the X server first, then the application.
auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
auto* const g_app = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<TgfApplication>(
    [] { QApplication::setQuitOnLastWindowClosed(false); }));

class Titles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(XvfbEnvironment::display.empty()) << XvfbEnvironment::failure;
    conn_ = xcb_connect(XvfbEnvironment::display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(conn_), 0);
    net_wm_name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    ASSERT_TRUE(dir_.isValid());
    const QDir root(dir_.path());
    root.mkpath("ports");
    root.mkpath("bin");
    qputenv("TGFMON_PORTS", root.filePath("ports").toLocal8Bit());
    qputenv("TGFMON_PORT_DEFAULTS", "0");
    qputenv("XDG_DATA_HOME", root.filePath("data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toLocal8Bit());
    exe_ = root.filePath("bin/tgfmon");
  }
  void TearDown() override {
    if (conn_) xcb_disconnect(conn_);
  }

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(strlen(name)), name),
                                        nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return a;
  }

  // The title the window system holds for a widget's native window, once Qt
  // has sent it (or what it holds after a few seconds).
  std::string shown_title(QWidget* w, const std::string& expected) {
    const auto id = static_cast<xcb_window_t>(w->winId());
    std::string title;
    QElapsedTimer t;
    t.start();
    do {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      auto* reply = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, id, net_wm_name_, utf8_, 0, 4096),
                                           nullptr);
      if (reply) {
        title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<size_t>(xcb_get_property_value_length(reply)));
        free(reply);
      }
    } while (title != expected && t.elapsed() < 5000);
    return title;
  }

  // Where the window's top-left corner is on the screen.
  std::pair<int, int> shown_position(QWidget* w) {
    const auto id = static_cast<xcb_window_t>(w->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    auto* reply = xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, id, root, 0, 0), nullptr);
    std::pair<int, int> at{-1, -1};
    if (reply) at = {reply->dst_x, reply->dst_y};
    free(reply);
    return at;
  }

  // Runs `open` (which shows a modal dialog and waits for it); the dialog's
  // shown title is recorded, then `answer` ends it.
  std::string title_of_modal(const std::function<void()>& open, const std::string& expected,
                             const std::function<void(QWidget*)>& answer) {
    std::string title = "<no dialog>";
    QTimer::singleShot(0, [&] {
      QWidget* dlg = QApplication::activeModalWidget();
      if (!dlg) return;
      title = shown_title(dlg, expected);
      answer(dlg);
    });
    open();
    return title;
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_atom_t net_wm_name_ = XCB_ATOM_NONE;
  xcb_atom_t utf8_ = XCB_ATOM_NONE;
  QTemporaryDir dir_;
  QString exe_;
};

void click_first_button(QWidget* dlg) {
  if (auto* box = qobject_cast<QMessageBox*>(dlg)) box->buttons().first()->click();
}

}  // namespace

TEST_F(Titles, TheMainWindowShowsItsCaptionAloneWhereTheLayoutPutsIt) {
  Tfrm_main w(exe_);
  open_main_window(w);
  EXPECT_EQ(shown_title(&w, "ZEL电子靶流量计RS485通信测试"), "ZEL电子靶流量计RS485通信测试");
  // No window manager runs here, so nothing moves it.
  EXPECT_EQ(shown_position(&w), std::make_pair(268, 154));
}

TEST_F(Titles, MessageBoxesShowTheirCaptionAlone) {
  const std::string title = tgf::application_title;
  const struct {
    const char* what;
    std::function<void()> open;
    std::string caption;
  } cases[] = {
      {"plain message", [] { show_message(nullptr, "没有可用串口！"); }, title},
      {"notice", [] { message_box(nullptr, "请先选择一个串口！", "提示", QMessageBox::Information, QMessageBox::Ok); },
       "提示"},
      {"information", [] { message_box(nullptr, "复位完成！", "信息", QMessageBox::Information, QMessageBox::Ok); },
       "信息"},
      {"question", [] {
         message_box(nullptr, "保存成功!是否清除信息窗口？", "提示", QMessageBox::Question,
                     QMessageBox::Yes | QMessageBox::No);
       }, "提示"},
      {"error report", [] { report_error("文件无法写入"); }, title},
  };
  for (const auto& c : cases)
    EXPECT_EQ(title_of_modal(c.open, c.caption, click_first_button), c.caption) << c.what;
}

TEST_F(Titles, TheExitQuestionAndTheSaveDialogShowTheirCaptionsAlone) {
  Tfrm_main w(exe_);
  open_main_window(w);
  w.chk_quit->setChecked(true);
  EXPECT_EQ(title_of_modal([&] { w.FormCloseQuery(); }, "确认",
                           [](QWidget* dlg) { qobject_cast<QMessageBox*>(dlg)->button(QMessageBox::No)->click(); }),
            "确认");
  EXPECT_EQ(title_of_modal([&] { ask_save_file_name(&w, "文本文件(*.txt)", "txt"); }, "另存为",
                           [](QWidget* dlg) { qobject_cast<QDialog*>(dlg)->reject(); }),
            "另存为");
}
