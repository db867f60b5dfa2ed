// The log line for each reason a port would not open.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "open_failure.h"

namespace {

// One row of the table. Fields up to text are given in every row; the defaulted fields below are
// set only by the cases that know the device's mode and owner, or a stale exclusive flag.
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
  // What the later cases need besides.
  unsigned mode = 0;
  const char* owner = "";
  // Non-zero when the user is already in the device's group, which turns the advice to access
  // control lists or a security module.
  int in_group = 0;
  // Non-zero when the device carries the exclusive flag but no process holds it.
  int exclusive_stale = 0;
};

// NOPORT and success give an empty line. Group advice names the device's group, but falls back to
// dialout when the group is unknown or root. A busy text names the holder's pid and name when
// known, another port of this program through holder_port, or says already open when that port is
// 7 itself. A code that open does not return is shown by its number. errno text is added only for
// a system error with a non-zero errno.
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
      // With the device's owner and mode known: joining a group helps only
      // when the group may read and write it.
      {"permission, dialout may, user not in it", PCOMM_E_ACCESS, "/dev/ttyUSB0", EACCES, 0, -1, "", "dialout",
       "com7 无法打开 /dev/ttyUSB0：没有权限（把用户加入 dialout 组后重新登录）", 020660, "root", 0},
      {"permission, another group may", PCOMM_E_ACCESS, "/dev/ttyACM0", EACCES, 0, -1, "", "uucp",
       "com7 无法打开 /dev/ttyACM0：没有权限（把用户加入 uucp 组后重新登录）", 020660, "root", 0},
      {"permission, owner alone (0600)", PCOMM_E_ACCESS, "/dev/ttyUSB0", EACCES, 0, -1, "", "root",
       "com7 无法打开 /dev/ttyUSB0：没有权限（设备属主 root、组 root、权限 0600，加入用户组无济于事；"
       "请加一条 udev 规则让设备属于 dialout 组、权限 0660，再把用户加入 dialout 组后重新登录）",
       020600, "root", 0},
      {"permission, the group may only read (0640)", PCOMM_E_ACCESS, "/dev/ttyUSB0", EACCES, 0, -1, "", "dialout",
       "com7 无法打开 /dev/ttyUSB0：没有权限（设备属主 root、组 dialout、权限 0640，加入用户组无济于事；"
       "请加一条 udev 规则让设备属于 dialout 组、权限 0660，再把用户加入 dialout 组后重新登录）",
       020640, "root", 0},
      {"permission, root's group may: joining root is no advice", PCOMM_E_ACCESS, "/dev/ttyS4", EACCES, 0, -1, "",
       "root",
       "com7 无法打开 /dev/ttyS4：没有权限（设备属主 root、组 root、权限 0660，加入用户组无济于事；"
       "请加一条 udev 规则让设备属于 dialout 组、权限 0660，再把用户加入 dialout 组后重新登录）",
       020660, "root", 0},
      {"permission, already in the group", PCOMM_E_ACCESS, "/dev/ttyUSB0", EACCES, 0, -1, "", "dialout",
       "com7 无法打开 /dev/ttyUSB0：没有权限（设备属于 dialout 组、权限 0660，用户已在该组；可能是访问控制列表或安全模块拒绝了）",
       020660, "root", 1},
      {"busy, a flag left by a killed program", PCOMM_E_BUSY, "/dev/pts/3", EBUSY, 0, -1, "", "",
       "com7 无法打开 /dev/pts/3：被标记为独占使用，但没有进程持有它（上次使用它的程序多半被强行结束）；"
       "以 root 身份运行一次本程序可清除该标记，或关闭仍打开该设备的程序（如模拟器）后重试",
       0, "", 0, 1},
  };
  for (const auto& c : cases) {
    // Zeroed first, so any field not set below is 0 or an empty string.
    pcomm_open_failure f{};
    f.port = 7;
    f.code = c.code;
    f.sys_errno = c.sys_errno;
    f.holder_pid = c.holder_pid;
    f.holder_port = c.holder_port;
    // The strings are copied into the record's own buffers, so every case's text must fit them.
    std::strcpy(f.device, c.device);
    std::strcpy(f.holder_name, c.holder_name);
    std::strcpy(f.group, c.group);
    std::strcpy(f.owner, c.owner);
    f.mode = c.mode;
    f.in_group = c.in_group;
    f.exclusive_stale = c.exclusive_stale;
    // The port is passed as an argument and is also set in f.port; both are 7 here.
    EXPECT_EQ(tgf::open_failure_text(7, f), c.text) << c.what;
  }
}

}  // namespace

namespace {

// A port folder another user could change: the line names the path at fault,
// why, and the command that mends it.
TEST(OpenFailureText, AnUntrustedPortFolderSaysWhatToMend) {
  // problem says what is wrong (writable, or the wrong owner) and place says where (the folder,
  // the folder above it, or the entry). The advice is chmod go-w for a writable path, chown to the
  // running user for a folder, and chown -h, which changes the link itself, for an entry.
  const struct {
    const char* what;
    int problem, place;
    const char* path;
    const char* owner;
    const char* user;
    const char* text;
  } cases[] = {
      {"folder writable", PCOMM_TRUST_WRITABLE, PCOMM_TRUST_FOLDER, "/x/ports", "root", "root",
       "com5：端口目录 /x/ports 可被其他用户写入，出于安全不使用其中的 com5，请执行 chmod go-w /x/ports"},
      {"folder above writable", PCOMM_TRUST_WRITABLE, PCOMM_TRUST_ABOVE, "/x", "root", "root",
       "com5：端口目录所在的目录 /x 可被其他用户写入，出于安全不使用端口目录中的 com5，请执行 chmod go-w /x"},
      {"folder of another user", PCOMM_TRUST_OWNER, PCOMM_TRUST_FOLDER, "/x/ports", "alice", "op",
       "com5：端口目录 /x/ports 属于用户 alice（不是 root，也不是运行本程序的用户 op），出于安全不使用其中的 com5，"
       "请执行 chown op /x/ports"},
      {"entry of another user", PCOMM_TRUST_OWNER, PCOMM_TRUST_ENTRY, "/x/ports/com5", "nobody", "root",
       "com5：端口目录中的 /x/ports/com5 属于用户 nobody（不是 root，也不是运行本程序的用户 root），出于安全不使用它，"
       "请执行 chown -h root /x/ports/com5"},
      {"nothing known but the code", 0, 0, "", "", "",
       "com5：端口目录或其中的 com5 可被其他用户改动，出于安全不使用"},
  };
  for (const auto& c : cases) {
    pcomm_open_failure f{};
    f.port = 5;
    f.code = PCOMM_E_UNTRUSTED;
    // -1 marks no holding port, as in the table above.
    f.holder_port = -1;
    f.trust_problem = c.problem;
    f.trust_place = c.place;
    std::strcpy(f.trust_path, c.path);
    std::strcpy(f.owner, c.owner);
    std::strcpy(f.user, c.user);
    // With problem and place 0 and no paths, the text falls back to a line that names only the
    // port.
    EXPECT_EQ(tgf::open_failure_text(5, f), c.text) << c.what;
  }
}

}  // namespace
