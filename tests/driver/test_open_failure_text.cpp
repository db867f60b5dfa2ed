// The log line for each reason a port would not open.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "open_failure.h"

namespace {

struct Case {
  const char* what;
  int code;
  const char* device;
  int sys_errno;
  int holder_pid;
  int holder_port;
  const char* holder_name;
  const char* group;
  const char* text;
};

TEST(OpenFailureText, EachReasonReadsAsAPersonNeedsIt) {
  const Case cases[] = {
      {"no device", PCOMM_E_NOPORT, "", 0, 0, -1, "", "", ""},
      {"no device, path known", PCOMM_E_NOPORT, "/dev/ttyUSB3", ENOENT, 0, -1, "", "", ""},
      {"permission, dialout", PCOMM_E_ACCESS, "/dev/ttyUSB0", EACCES, 0, -1, "", "dialout",
       "com7 无法打开 /dev/ttyUSB0：没有权限（把用户加入 dialout 组后重新登录）"},
      {"permission, group unknown", PCOMM_E_ACCESS, "/dev/ttyUSB0", EACCES, 0, -1, "", "",
       "com7 无法打开 /dev/ttyUSB0：没有权限（把用户加入 dialout 组后重新登录）"},
      {"permission, root's group is no advice", PCOMM_E_ACCESS, "/dev/ttyS4", EACCES, 0, -1, "", "root",
       "com7 无法打开 /dev/ttyS4：没有权限（把用户加入 dialout 组后重新登录）"},
      {"permission, the device's own group", PCOMM_E_ACCESS, "/dev/ttyACM0", EACCES, 0, -1, "", "uucp",
       "com7 无法打开 /dev/ttyACM0：没有权限（把用户加入 uucp 组后重新登录）"},
      {"busy, holder known", PCOMM_E_BUSY, "/dev/ttyUSB0", 0, 1234, -1, "", "",
       "com7 无法打开 /dev/ttyUSB0：被其他程序占用（进程 1234）"},
      {"busy, holder named", PCOMM_E_BUSY, "/dev/ttyUSB0", 0, 1234, -1, "minicom", "",
       "com7 无法打开 /dev/ttyUSB0：被其他程序占用（进程 1234 minicom）"},
      {"busy, holder unknown", PCOMM_E_BUSY, "/dev/ttyUSB0", EBUSY, 0, -1, "", "",
       "com7 无法打开 /dev/ttyUSB0：被其他程序占用"},
      {"busy, same device under another number", PCOMM_E_BUSY, "/dev/ttyUSB0", 0, 0, 3, "", "",
       "com7 无法打开 /dev/ttyUSB0：与 com3 是同一设备，已在本程序中打开"},
      {"busy, this port already open", PCOMM_E_BUSY, "", 0, 0, 7, "", "", "com7 无法打开：已经打开"},
      {"console", PCOMM_E_CONSOLE, "/dev/ttyS0", 0, 0, -1, "", "",
       "com7 无法打开 /dev/ttyS0：是系统控制台，不作为仪表串口"},
      {"no hardware", PCOMM_E_NOHW, "/dev/ttyS5", 0, 0, -1, "", "",
       "com7 无法打开 /dev/ttyS5：没有串口硬件（内核报告 UART 类型未知）"},
      {"not a serial device", PCOMM_E_NOTTY, "/home/op/ports/com7", ENOTTY, 0, -1, "", "",
       "com7 无法打开 /home/op/ports/com7：不是串口设备"},
      {"gone at open", PCOMM_E_GONE, "/dev/ttyUSB0", EIO, 0, -1, "", "",
       "com7 无法打开 /dev/ttyUSB0：设备没有响应（已拔出或断开）"},
      {"system error", PCOMM_E_SYS, "/dev/ttyUSB0", EMFILE, 0, -1, "", "",
       "com7 无法打开 /dev/ttyUSB0：系统错误（Too many open files）"},
      {"system error without errno", PCOMM_E_SYS, "/dev/ttyUSB0", 0, 0, -1, "", "",
       "com7 无法打开 /dev/ttyUSB0：系统错误"},
      {"bad settings", PCOMM_E_BADARG, "", 0, 0, -1, "", "", "com7 无法打开：串口参数无效"},
      {"a code of no open", PCOMM_E_TIMEOUT, "", 0, 0, -1, "", "", "com7 无法打开：驱动返回错误 -9"},
      {"success", PCOMM_OK, "/dev/ttyUSB0", 0, 0, -1, "", "", ""},
  };
  for (const auto& c : cases) {
    pcomm_open_failure f{};
    f.port = 7;
    f.code = c.code;
    f.sys_errno = c.sys_errno;
    f.holder_pid = c.holder_pid;
    f.holder_port = c.holder_port;
    std::strcpy(f.device, c.device);
    std::strcpy(f.holder_name, c.holder_name);
    std::strcpy(f.group, c.group);
    EXPECT_EQ(tgf::open_failure_text(7, f), c.text) << c.what;
  }
}

}  // namespace
