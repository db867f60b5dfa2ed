#include "open_failure.h"

#include <cstdio>
#include <cstring>

namespace tgf {
namespace {

std::string octal_mode(unsigned mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777u);
  return buf;
}

// Joining a group helps only when the group may read and write the device and
// is one an operator should join.
std::string no_permission(const pcomm_open_failure& f) {
  const bool known = f.mode != 0;
  const bool group_rw = (f.mode & 060u) == 060u;
  const bool root_group = std::strcmp(f.group, "root") == 0;
  if (!known) {
    // The device's own group when it has one worth joining; dialout is the
    // serial ports' group on Debian.
    const std::string group = f.group[0] && !root_group ? f.group : "dialout";
    return "没有权限（把用户加入 " + group + " 组后重新登录）";
  }
  const std::string owner = f.owner[0] ? f.owner : "?";
  if (group_rw && !root_group && !f.in_group) return "没有权限（把用户加入 " + std::string(f.group) + " 组后重新登录）";
  if (group_rw && !root_group) {
    return "没有权限（设备属于 " + std::string(f.group) + " 组、权限 " + octal_mode(f.mode) +
           "，用户已在该组；可能是访问控制列表或安全模块拒绝了）";
  }
  // Only the owner (or root's group) may open it: no group an operator joins helps.
  return "没有权限（设备属主 " + owner + "、组 " + (f.group[0] ? f.group : "?") + "、权限 " + octal_mode(f.mode) +
         "，加入用户组无济于事；请加一条 udev 规则让设备属于 dialout 组、权限 0660，再把用户加入 dialout 组后重新登录）";
}

std::string reason(const pcomm_open_failure& f) {
  switch (f.code) {
    case PCOMM_E_ACCESS:
      return no_permission(f);
    case PCOMM_E_BUSY:
      if (f.holder_port == f.port) return "已经打开";
      if (f.holder_port >= 0) return "与 com" + std::to_string(f.holder_port) + " 是同一设备，已在本程序中打开";
      if (f.holder_pid > 0) {
        return "被其他程序占用（进程 " + std::to_string(f.holder_pid) +
               (f.holder_name[0] ? std::string(" ") + f.holder_name : std::string()) + "）";
      }
      if (f.exclusive_stale) {
        return "被标记为独占使用，但没有进程持有它（上次使用它的程序多半被强行结束）；以 root 身份运行一次本程序可清除该标记，"
               "或关闭仍打开该设备的程序（如模拟器）后重试";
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

// A port folder another user could change: the entry is never followed.
std::string untrusted(int port, const pcomm_open_failure& f) {
  const std::string com = "com" + std::to_string(port);
  const std::string path = f.trust_path;
  const std::string user = f.user[0] ? f.user : "root";
  if (path.empty()) return com + "：端口目录或其中的 " + com + " 可被其他用户改动，出于安全不使用";
  std::string what, refused;
  switch (f.trust_place) {
    case PCOMM_TRUST_ENTRY:
      what = "端口目录中的 " + path;
      refused = "出于安全不使用它";
      break;
    case PCOMM_TRUST_ABOVE:
      what = "端口目录所在的目录 " + path;
      refused = "出于安全不使用端口目录中的 " + com;
      break;
    default:
      what = "端口目录 " + path;
      refused = "出于安全不使用其中的 " + com;
      break;
  }
  if (f.trust_problem == PCOMM_TRUST_OWNER) {
    const std::string owner = f.owner[0] ? f.owner : "?";
    const std::string flag = f.trust_place == PCOMM_TRUST_ENTRY ? "-h " : "";
    return com + "：" + what + " 属于用户 " + owner + "（不是 root，也不是运行本程序的用户 " + user + "），" + refused +
           "，请执行 chown " + flag + user + " " + path;
  }
  return com + "：" + what + " 可被其他用户写入，" + refused + "，请执行 chmod go-w " + path;
}

}  // namespace

std::string open_failure_text(int port, const pcomm_open_failure& failure) {
  if (failure.code == PCOMM_E_NOPORT || failure.code >= 0) return {};
  if (failure.code == PCOMM_E_UNTRUSTED) return untrusted(port, failure);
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
