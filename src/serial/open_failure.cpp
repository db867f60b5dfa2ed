#include "open_failure.h"

#include <cstring>

namespace tgf {
namespace {

std::string reason(const pcomm_open_failure& f) {
  switch (f.code) {
    case PCOMM_E_ACCESS: {
      // The device's own group when it has one worth joining; dialout is the
      // serial ports' group on Debian.
      const std::string group = f.group[0] && std::strcmp(f.group, "root") != 0 ? f.group : "dialout";
      return "没有权限（把用户加入 " + group + " 组后重新登录）";
    }
    case PCOMM_E_BUSY:
      if (f.holder_port == f.port) return "已经打开";
      if (f.holder_port >= 0) return "与 com" + std::to_string(f.holder_port) + " 是同一设备，已在本程序中打开";
      if (f.holder_pid > 0) {
        return "被其他程序占用（进程 " + std::to_string(f.holder_pid) +
               (f.holder_name[0] ? std::string(" ") + f.holder_name : std::string()) + "）";
      }
      return "被其他程序占用";
    case PCOMM_E_CONSOLE:
      return "是系统控制台，不作为仪表串口";
    case PCOMM_E_NOHW:
      return "没有串口硬件（内核报告 UART 类型未知）";
    case PCOMM_E_NOTTY:
      return "不是串口设备";
    case PCOMM_E_GONE:
      return "设备没有响应（已拔出或断开）";
    case PCOMM_E_BADPORT:
      return "端口号不在 0 到 255 之间";
    case PCOMM_E_BADARG:
      return "串口参数无效";
    case PCOMM_E_SYS:
      if (f.sys_errno > 0) {
        // Untranslated, so that it reads the same in UTF-8 whatever the locale.
        const char* text = strerrordesc_np(f.sys_errno);
        return std::string("系统错误（") + (text ? text : "errno " + std::to_string(f.sys_errno)) + "）";
      }
      return "系统错误";
    default:
      return "驱动返回错误 " + std::to_string(f.code);
  }
}

}  // namespace

std::string open_failure_text(int port, const pcomm_open_failure& failure) {
  if (failure.code == PCOMM_E_NOPORT || failure.code >= 0) return {};
  const std::string head = "com" + std::to_string(port) + " 无法打开";
  const std::string device = failure.device[0] ? " " + std::string(failure.device) : std::string();
  return head + device + "：" + reason(failure);
}

std::string open_failure_text(int port, int code) {
  pcomm_open_failure f{};
  if (pcomm_last_open_failure(&f) != 0 || f.port != port || f.code != code) {
    // Not a failure of the open itself (line settings, callback): the code
    // alone tells what it can.
    f = pcomm_open_failure{};
    f.port = port;
    f.code = code;
    f.holder_port = -1;
  }
  return open_failure_text(port, f);
}

}  // namespace tgf
