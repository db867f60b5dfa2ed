// What every client of ours does with a libmosquitto connection: the login
// (name, password, TLS) and the check that a connect in progress has failed.
// Shared by the publisher and the plant's subscriber.
#pragma once

#include <string>

#include "mqtt_settings.h"

struct mosquitto;

namespace tgf {

// Sets the user, password and CA file of `login` on the client. On a failure,
// libmosquitto's result, with `what` naming what was refused ("用户名或密码",
// "CA 证书文件“…”"); MOSQ_ERR_SUCCESS otherwise.
int mqtt_set_login(mosquitto* mosq, const BrokerLogin& login, std::string& what);

// With TLS the library starts the handshake before the TCP connect has
// finished and does not notice when the connect fails: it would turn at full
// speed until the keep-alive ran out. The kernel knows: a socket that is
// neither connecting nor connected has failed (its error, when the
// handshake's read has not taken it already, into err; else 0).
bool mqtt_connect_failed(mosquitto* mosq, int& err);

// Runs libmosquitto's process-wide set-up once (not thread-safe itself).
void mqtt_init_library();

}  // namespace tgf
