/*
 * Turns libmosquitto result codes, MQTT connection refusal codes and system error numbers into
 * Chinese log text, each with its number appended. mqtt_error_text gives the general phrase for a
 * result code. mqtt_failure_text, used for failed connections, first looks for a more specific
 * cause through the result code together with the accompanying errno or refusal code. When it
 * finds none, it falls back to mqtt_error_text.
 */
#include "mqtt_errors.h"

#include <mosquitto.h>

#include <cerrno>

namespace tgf {
namespace {

// Every result the library's headers define, so that no line of the log
// falls back to its English text.
const char* words(int rc) {
  // Returns nullptr for a code not listed here, and the caller then writes the generic "MQTT 错误"
  // with the number.
  switch (rc) {
    case MOSQ_ERR_AUTH_CONTINUE: return "认证尚未完成";
    case MOSQ_ERR_NO_SUBSCRIBERS: return "没有订阅者";
    case MOSQ_ERR_SUB_EXISTS: return "订阅已存在";
    case MOSQ_ERR_CONN_PENDING: return "连接尚在建立中";
    case MOSQ_ERR_SUCCESS: return "成功";
    case MOSQ_ERR_NOMEM: return "内存不足";
    case MOSQ_ERR_PROTOCOL: return "MQTT 协议错误";
    case MOSQ_ERR_INVAL: return "参数无效";
    case MOSQ_ERR_NO_CONN: return "没有连接";
    case MOSQ_ERR_CONN_REFUSED: return "broker 拒绝连接";
    case MOSQ_ERR_NOT_FOUND: return "未找到";
    case MOSQ_ERR_CONN_LOST: return "连接中断";
    case MOSQ_ERR_TLS: return "TLS 出错";
    case MOSQ_ERR_PAYLOAD_SIZE: return "消息太大";
    case MOSQ_ERR_NOT_SUPPORTED: return "不支持此功能";
    case MOSQ_ERR_AUTH: return "认证失败";
    case MOSQ_ERR_ACL_DENIED: return "无权访问该主题";
    case MOSQ_ERR_UNKNOWN: return "未知错误";
    case MOSQ_ERR_ERRNO: return "系统错误";
    case MOSQ_ERR_EAI: return "找不到主机";
    case MOSQ_ERR_PROXY: return "代理出错";
    case MOSQ_ERR_PLUGIN_DEFER: return "插件推迟处理";
    case MOSQ_ERR_MALFORMED_UTF8: return "文字不是有效的 UTF-8";
    case MOSQ_ERR_KEEPALIVE: return "broker 在心跳时限内没有应答";
    case MOSQ_ERR_LOOKUP: return "查找主机失败";
    case MOSQ_ERR_MALFORMED_PACKET: return "数据包格式错误";
    case MOSQ_ERR_DUPLICATE_PROPERTY: return "数据包属性重复";
    case MOSQ_ERR_TLS_HANDSHAKE: return "TLS 握手失败";
    case MOSQ_ERR_QOS_NOT_SUPPORTED: return "broker 不支持该 QoS";
    case MOSQ_ERR_OVERSIZE_PACKET: return "数据包超过 broker 允许的大小";
    case MOSQ_ERR_OCSP: return "证书吊销状态（OCSP）检查失败";
    case MOSQ_ERR_TIMEOUT: return "超时";
    case MOSQ_ERR_RETAIN_NOT_SUPPORTED: return "broker 不支持保留消息";
    case MOSQ_ERR_TOPIC_ALIAS_INVALID: return "主题别名无效";
    case MOSQ_ERR_ADMINISTRATIVE_ACTION: return "被 broker 管理员断开";
    case MOSQ_ERR_ALREADY_EXISTS: return "已存在";
    default: return nullptr;
  }
}

// For example, with_code("超时", rc) gives "超时（错误码 " followed by rc and "）".
std::string with_code(const std::string& text, int rc) { return text + "（错误码 " + std::to_string(rc) + "）"; }

// Codes 1 to 5 are the MQTT 3.1.1 connection return codes. Anything else gets the generic refusal,
// with its code kept.
std::string refused(int connack) {
  const std::string code = "（拒绝码 " + std::to_string(connack) + "）";
  switch (connack) {
    case 1: return "broker 不支持此协议版本" + code;
    case 2: return "broker 拒绝了客户端标识 client_id" + code;
    case 3: return "broker 暂时不可用" + code;
    case 4: return "broker 拒绝登录：用户名或密码错误" + code;
    case 5: return "broker 拒绝登录：未获授权，检查 username 和 password_file" + code;
    default: return "broker 拒绝连接" + code;
  }
}

std::string system_error(int err) {
  // A zero carries no cause, so this gives the likeliest ones in words and adds no code.
  if (err == 0) return "连接没有建立，broker 没有运行或端口不对";
  const std::string code = "（系统错误码 " + std::to_string(err) + "）";
  switch (err) {
    case ECONNREFUSED: return "对方拒绝连接，broker 没有运行或端口不对" + code;
    case ETIMEDOUT: return "连接超时" + code;
    case EHOSTUNREACH:
    case ENETUNREACH: return "网络不通" + code;
    case ECONNRESET:
    case EPIPE: return "连接被对方断开" + code;
    case EACCES:
    case EPERM: return "系统不允许建立连接（防火墙或安全策略）" + code;
    case EMFILE:
    case ENFILE: return "打开的文件太多" + code;
    case ENOMEM:
    case ENOBUFS: return "内存不足" + code;
    default: return "网络错误" + code;
  }
}

}  // namespace

std::string mqtt_error_text(int rc) {
  const char* w = words(rc);
  return with_code(w ? w : "MQTT 错误", rc);
}

// Only the result code picks the branch. err is read only for MOSQ_ERR_ERRNO, and connack only for
// MOSQ_ERR_CONN_REFUSED.
std::string mqtt_failure_text(int rc, int err, int connack) {
  switch (rc) {
    case MOSQ_ERR_ERRNO: return system_error(err);
    case MOSQ_ERR_CONN_REFUSED: return refused(connack);
    case MOSQ_ERR_EAI: return with_code("找不到主机，检查 host", rc);
    case MOSQ_ERR_KEEPALIVE: return with_code("broker 在心跳时限内没有应答", rc);
    case MOSQ_ERR_TLS:
    // Both TLS results get the same advice, which points at the two settings to check.
    case MOSQ_ERR_TLS_HANDSHAKE: return with_code("TLS 握手失败，检查 tls_ca 和 broker 的证书", rc);
    default: return mqtt_error_text(rc);
  }
}

}  // namespace tgf
