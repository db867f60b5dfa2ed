// The acquisition cycle: the poll timer writes every opened port's request, the
// driver's notification comes back as message 1026 on the GUI thread, and the
// miss timer paints silent meters offline.
#include <QAction>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <mutex>

#include "cls_comm.h"
#include "cls_dev.h"
#include "cls_display.h"
#include "dialogs.h"
#include "frmMain.h"
#include "logview.h"
#include "qt_text.h"
#include "tag.h"
#include "time_of_day.h"

namespace {
std::mutex g_window_mutex;
Tfrm_main* g_window = nullptr;

bool valid_port(int port) { return port >= 0 && port < 256; }
}  // namespace

void attach_receive_window(Tfrm_main* window) {
  std::lock_guard lock(g_window_mutex);
  g_window = window;
}

void receive_callback(int port) {
  // May run on the driver's thread: it only queues the message. The lock keeps
  // the window from being detached between the test and the post.
  std::lock_guard lock(g_window_mutex);
  if (g_window) QCoreApplication::postEvent(g_window, new WindowMessage(WM_DATA_RECEIVED, port, 0));
}

void Tfrm_main::customEvent(QEvent* e) {
  switch (static_cast<int>(e->type())) {
    case WM_REQUEST_SENT: {
      auto* m = static_cast<WindowMessage*>(e);
      on_request_sent(m->wparam, m->lparam);
      break;
    }
    case WM_DATA_RECEIVED:
      on_data_received(static_cast<WindowMessage*>(e)->wparam);
      break;
    case WM_UNUSED_1027:
    case WM_UNUSED_1028:
      break;
    default:
      QMainWindow::customEvent(e);
  }
}

void Tfrm_main::poll_all() {
  for (int p = 0; p < 256; ++p) {
    if (devs[p] && devs[p]->opened) poll_port(p);
  }
}

void Tfrm_main::poll_port(int port) {
  comm->port = port;
  const int n = comm->write(*devs[port]);
  pcomm_flush(port, 1);
  if (n > 0) {
    WindowMessage m(WM_REQUEST_SENT, port, n);
    QCoreApplication::sendEvent(this, &m);  // handled before the next port is written
  }
}

void Tfrm_main::on_request_sent(int port, int bytes) {
  if (!valid_port(port) || !devs[port]) return;
  CTgfDev& dev = *devs[port];
  total_sent += bytes;
  dev.sent_bytes += bytes;
  display->update_row(port, lv_ports, dev);

  std::string line = "[" + tgf::time_of_day_text() + "]:com" + std::to_string(port) + "-->";
  if (dev.address != 0) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", dev.address);
    line += hex;
  } else {
    line += dev.request_text;  // the whole text, even when only 64 bytes went out
  }
  log_line(line);
  set_status_text(1, QString("发送:%1,接收:%2").arg(total_sent).arg(total_received));
}

void Tfrm_main::on_data_received(int port) {
  if (!valid_port(port) || !devs[port] || !comm) return;
  CTgfDev& dev = *devs[port];
  const int n = comm->read(port, dev.reply_buffer, 128);
  if (n < 1) return;
  total_received += n;
  dev.accept_reply(n);  // a rejected block is logged and shown like a good one
  log_line("[" + dev.reply_time + "]:com" + std::to_string(port) + " <--" + dev.hex_dump());
  display->show_device(dev);
  display->update_row(port, lv_ports, dev);
}

void Tfrm_main::Timer1Timer() { poll_all(); }

void Tfrm_main::Timer2Timer() {
  for (int p = 0; p < 256; ++p) {
    if (!devs[p] || !devs[p]->opened) continue;
    CTgfDev& dev = *devs[p];
    ++dev.miss_count;
    if (dev.miss_count <= 2) continue;
    for (int c = 0; c < 256; ++c) {
      QWidget* panel = display->panels[c];
      if (panel && tag(panel) == p) paint_offline(panel, dev);
    }
  }
}

void Tfrm_main::N3Click() {
  if (open_count == 0) {
    show_message(this, "没有可用串口！");
    return;
  }
  N3->setEnabled(false);
  N4->setEnabled(true);
  set_timer_interval(Timer1, poll_period);
  // Twice the period, kept within what a timer can hold.
  const long long twice = 2LL * poll_period;
  set_timer_interval(Timer2, twice > INT32_MAX ? INT32_MAX : static_cast<int>(twice));
  poll_all();
}

void Tfrm_main::N4Click() {
  N4->setEnabled(false);
  N3->setEnabled(true);
  set_timer_interval(Timer1, 0);
  set_timer_interval(Timer2, 0);
}

void Tfrm_main::N7Click() {
  for (auto& dev : devs) {
    if (!dev) continue;
    dev->sent_bytes = 0;
    dev->received_bytes = 0;
  }
  message_box(this, "复位完成！", "信息", QMessageBox::Information, QMessageBox::Ok);
}

void Tfrm_main::N13Click() {
  const int p = selected_port();
  if (p < 0 || p > 255) return;
  poll_port(p);
}

void Tfrm_main::log_line(const std::string& gbk_line) { Memo1->append_line(from_gbk(gbk_line)); }
