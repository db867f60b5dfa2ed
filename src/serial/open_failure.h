// open_failure.h - what to tell a person when a port would not open.
#pragma once

#include <string>

#include "pcomm.h"

namespace tgf {

// One log line in UTF-8 naming the port, the device and the reason with what
// to do, e.g. "com7 无法打开 /dev/ttyUSB0：没有权限（把用户加入 dialout 组后重新登录）".
// Empty for a port with no device behind it (PCOMM_E_NOPORT): most of the 256
// numbers have none, and saying so for each would bury the lines that matter.
std::string open_failure_text(int port, const pcomm_open_failure& failure);

// The same for what the calling thread's last open sequence returned (`code`,
// from CMyComm::open): the driver's record of that failure when it is this
// port's, else the reason the code alone gives.
std::string open_failure_text(int port, int code);

}  // namespace tgf
