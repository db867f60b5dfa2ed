// Why a broker connection failed or ended, in words for the operator's log.
// The library's own texts are English; the log shows these instead.
#pragma once

#include <string>

namespace tgf {

// A libmosquitto result in Chinese with its number, e.g. "连接中断（错误码 7）".
std::string mqtt_error_text(int rc);

// rc: a libmosquitto result; err: errno right after the call (for MOSQ_ERR_ERRNO);
// connack: the broker's refusal code when rc is MOSQ_ERR_CONN_REFUSED. Says
// what to check where that is known.
std::string mqtt_failure_text(int rc, int err, int connack);

}  // namespace tgf
