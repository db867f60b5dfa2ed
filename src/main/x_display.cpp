#include "x_display.h"

#include <cstdlib>
#include <cstring>

#ifdef TGF_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {
bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}
}  // namespace

std::string x_display_problem(bool platform_given) {
#ifdef TGF_HAVE_XCB
  if (platform_given || set("WAYLAND_DISPLAY") || !set("DISPLAY")) return {};
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0) return {};
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const int error = xcb_connection_has_error(c);
  xcb_disconnect(c);
  if (error == 0) return {};
  const std::string display = std::getenv("DISPLAY");
  const char* why = error == XCB_CONN_CLOSED_PARSE_ERR ? "DISPLAY 的写法无效"
                    : error == XCB_CONN_ERROR           ? "X 服务器没有运行，或拒绝了连接（权限、xauth）"
                                                        : "连接被 X 服务器关闭";
  return "tgfmon: 无法连接图形显示 DISPLAY=" + display + "：" + why + "。\n" +
         "请在桌面会话中启动本程序，或用虚拟显示运行：xvfb-run -a tgfmon；不用窗口运行：tgfmon --headless\n";
#else
  (void)platform_given;
  return {};
#endif
}
