/*
 * Checks before Qt starts whether the X server named in DISPLAY accepts a connection, turning each
 * failure into Chinese advice; builds without xcb only check that DISPLAY is set.
 */
#include "x_display.h"

#include <cstdlib>

#ifdef TGF_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {
const char* const what_to_do =
    "请在桌面会话中启动本程序，或用虚拟显示运行：xvfb-run -a tgfmon；不用窗口运行：tgfmon --headless\n";
}  // namespace

std::string x_server_problem(bool named) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    if (!named) return {};
    return std::string("tgfmon: 指定了 X 图形平台（xcb），但 DISPLAY 未设置，没有可连接的 X 服务器。\n") + what_to_do;
  }
#ifdef TGF_HAVE_XCB
  // A trial connection to DISPLAY, closed at once; only its error code is kept, and any other code
  // reads as closed by the server.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const int error = xcb_connection_has_error(c);
  xcb_disconnect(c);
  if (error == 0) return {};
  const char* why = error == XCB_CONN_CLOSED_PARSE_ERR ? "DISPLAY 的写法无效"
                    : error == XCB_CONN_ERROR           ? "X 服务器没有运行，或拒绝了连接（权限、xauth）"
                                                        : "连接被 X 服务器关闭";
  return std::string("tgfmon: 无法连接图形显示 DISPLAY=") + display + "：" + why + "。\n" + what_to_do;
#else
  return {};
#endif
}
