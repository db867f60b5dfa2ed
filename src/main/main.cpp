// Program entry: the command line first (help, version and a missing display
// need no window), then the application object, the main window and the
// message loop.
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "command_line.h"
#include "platform_check.h"
#include "quit_signals.h"
#include "traffic_log_files.h"
#include "config_paths.h"
#include "headless.h"
#include "report_command.h"
#include "frmMain.h"
#include "tgf_application.h"

int main(int argc, char** argv) {
  const CommandLine cl = parse_command_line(argc, argv);
  if (const int status = take_command_line(cl); status >= 0) return status;
  if (cl.report) {
    // Fonts for the PDF need a GUI application, never a display: a timer runs this with none.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A timer mails what a report prints on standard error: only our own lines and Qt's failures go there.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    QGuiApplication app(argc, argv);
    tgf::history::ReportRequest request;
    request.kind = cl.report_kind;
    request.date = cl.report_date;
    request.out = cl.report_out;
    request.ini_path = tgf::config_file_path(QCoreApplication::applicationFilePath(), ".ini").toStdString();
    std::string message;
    const int status = tgf::history::run_report(request, message);
    std::fprintf(status == 0 ? stdout : stderr, "%s%s\n", status == 0 ? "" : "tgfmon: ", message.c_str());
    return status;
  }
  if (cl.headless) return tgf::run_headless(argc, argv, cl.traffic);
  if (const std::string problem = platform_problem(cl); !problem.empty()) {
    std::fputs(problem.c_str(), stderr);
    return exit_no_display;
  }
  TgfApplication app(argc, argv);
  Tfrm_main window(QCoreApplication::applicationFilePath());
  // A logout, a shutdown or a kiosk's end: as 退出 without the question. The
  // size and page are kept as a close keeps them; every event loop ends (a
  // dialog's too), and the window's destruction below writes the history's
  // minute, tells the broker and closes the ports.
  tgf::QuitSignals quit_signals({SIGTERM, SIGINT, SIGHUP}, [&window](int) {
    window.save_window_state();
    QCoreApplication::exit(0);
  });
  open_main_window(window);
  // Unattended PCs poll from the start, as 系统 > 开始 would.
  if (cl.start || window.chk_autostart->isChecked()) QTimer::singleShot(0, &window, [&window] { window.N3Click(); });
  app.exec();
  return 0;
}
