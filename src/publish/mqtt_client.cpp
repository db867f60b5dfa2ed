#include "mqtt_client.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <mutex>

namespace tgf {

int mqtt_set_login(mosquitto* mosq, const BrokerLogin& login, std::string& what) {
  int rc = MOSQ_ERR_SUCCESS;
  if (!login.username.empty()) {
    rc = mosquitto_username_pw_set(mosq, login.username.c_str(), login.password ? login.password->c_str() : nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      what = "用户名或密码";
      return rc;
    }
  }
  if (!login.tls_ca.empty()) {
    rc = mosquitto_tls_set(mosq, login.tls_ca.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      what = "CA 证书文件“" + login.tls_ca + "”";
      return rc;
    }
  }
  return rc;
}

bool mqtt_connect_failed(mosquitto* mosq, int& err) {
  const int fd = mosquitto_socket(mosq);
  tcp_info info{};
  socklen_t len = sizeof info;
  if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
  if (info.tcpi_state == TCP_SYN_SENT || info.tcpi_state == TCP_ESTABLISHED) return false;
  // A broker that refuses the login answers and closes at once: its answer
  // is read first, so that the log names the refusal, not a closed socket.
  int unread = 0;
  if (ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) return false;
  int error = 0;
  len = sizeof error;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
  err = error;
  return true;
}

void mqtt_init_library() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace tgf
