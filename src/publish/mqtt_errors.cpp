#include "mqtt_errors.h"

#include <mosquitto.h>

#include <cerrno>
#include <system_error>

namespace tgf {
namespace {

std::string with_detail(const char* words, const std::string& detail) {
  return std::string(words) + "（" + detail + "）";
}

std::string refused(int connack) {
  const std::string detail = mosquitto_connack_string(connack);
  switch (connack) {
    case 1: return with_detail("broker 不支持此协议版本", detail);
    case 2: return with_detail("broker 拒绝了客户端标识 client_id", detail);
    case 3: return with_detail("broker 暂时不可用", detail);
    case 4: return with_detail("broker 拒绝登录：用户名或密码错误", detail);
    case 5: return with_detail("broker 拒绝登录：未获授权，检查 username 和 password_file", detail);
    default: return with_detail("broker 拒绝连接", detail);
  }
}

std::string system_error(int err) {
  if (err == 0) return "连接没有建立，broker 没有运行或端口不对";
  const std::string detail = std::error_code(err, std::system_category()).message();
  switch (err) {
    case ECONNREFUSED: return with_detail("对方拒绝连接，broker 没有运行或端口不对", detail);
    case ETIMEDOUT: return with_detail("连接超时", detail);
    case EHOSTUNREACH:
    case ENETUNREACH: return with_detail("网络不通", detail);
    case ECONNRESET:
    case EPIPE: return with_detail("连接被对方断开", detail);
    default: return with_detail("网络错误", detail);
  }
}

}  // namespace

std::string mqtt_failure_text(int rc, int err, int connack) {
  switch (rc) {
    case MOSQ_ERR_ERRNO: return system_error(err);
    case MOSQ_ERR_CONN_REFUSED: return refused(connack);
    case MOSQ_ERR_EAI: return with_detail("找不到主机，检查 host", mosquitto_strerror(rc));
    case MOSQ_ERR_CONN_LOST: return with_detail("连接中断", mosquitto_strerror(rc));
    case MOSQ_ERR_KEEPALIVE: return "broker 在心跳时限内没有应答";  // the library has no text for it
    case MOSQ_ERR_TLS: return with_detail("TLS 握手失败，检查 tls_ca 和 broker 的证书", mosquitto_strerror(rc));
    case MOSQ_ERR_NO_CONN: return with_detail("没有连接", mosquitto_strerror(rc));
    default: return with_detail("MQTT 错误", mosquitto_strerror(rc));
  }
}

}  // namespace tgf
