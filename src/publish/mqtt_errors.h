// Why a broker connection failed or ended, in words for the operator's log.
#pragma once

#include <string>

namespace tgf {

// rc: a libmosquitto result; err: errno right after the call (for MOSQ_ERR_ERRNO);
// connack: the broker's refusal code when rc is MOSQ_ERR_CONN_REFUSED.
std::string mqtt_failure_text(int rc, int err, int connack);

}  // namespace tgf
