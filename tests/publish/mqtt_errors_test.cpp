// The broker's and the library's failures in the operator's words: Chinese,
// with the number, and no English text of the library inside the line.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <cerrno>
#include <regex>
#include <set>
#include <string>

#include "mqtt_errors.h"

namespace tgf {
namespace {

// Latin words a line may hold: protocol names and the settings keys it
// tells the operator to check.
std::string english_in(const std::string& line) {
  // These words may appear: protocol names and the settings keys a failure tells the operator to
  // check. Any other Latin word is reported.
  static const std::set<std::string> allowed{"MQTT", "TLS", "QoS", "OCSP", "UTF", "broker", "client_id",
                                             "username", "password_file", "tls_ca", "host"};
  // A run of two or more ASCII letters or underscores counts as a word, so digits and single
  // letters never match: "检查 tls_ca" passes, while "rc 7" returns "rc".
  static const std::regex word("[A-Za-z_]{2,}");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), word); it != std::sregex_iterator(); ++it) {
    if (!allowed.count(it->str())) return it->str();
  }
  // Empty means the line holds no word outside the list.
  return {};
}

TEST(MqttErrors, EveryResultOfTheLibraryHasChineseWordsAndItsNumber) {
  // Walks every code between the two named constants, gaps included, so a code without its own
  // text shows up here.
  for (int rc = MOSQ_ERR_AUTH_CONTINUE; rc <= MOSQ_ERR_ALREADY_EXISTS; ++rc) {
    SCOPED_TRACE("rc " + std::to_string(rc));
    const std::string text = mqtt_error_text(rc);
    EXPECT_NE(text.find("（错误码 " + std::to_string(rc) + "）"), std::string::npos) << text;
    // "MQTT 错误" is the fallback for codes without their own text (the 99 case below), so finding
    // it marks a missing translation.
    EXPECT_EQ(text.find("MQTT 错误"), std::string::npos) << "a result without words of its own: " << text;
    EXPECT_EQ(english_in(text), "") << text;
    // The failure text is also built with an errno and a CONNACK code, and it must not contain the
    // library's own English message.
    const std::string failure = mqtt_failure_text(rc, ECONNRESET, 5);
    EXPECT_EQ(english_in(failure), "") << failure;
    EXPECT_EQ(failure.find(mosquitto_strerror(rc)), std::string::npos) << failure;
  }
}

TEST(MqttErrors, EachFailureSaysWhatToCheck) {
  // The expected lines are compared exactly. Errno failures show the system number and CONNACK
  // refusals show the refusal code; an errno of 0 gives no number at all.
  const struct {
    int rc, err, connack;
    const char* text;
  } cases[] = {
      {MOSQ_ERR_CONN_LOST, 0, 0, "连接中断（错误码 7）"},
      {MOSQ_ERR_NO_CONN, 0, 0, "没有连接（错误码 4）"},
      {MOSQ_ERR_EAI, 0, 0, "找不到主机，检查 host（错误码 15）"},
      {MOSQ_ERR_KEEPALIVE, 0, 0, "broker 在心跳时限内没有应答（错误码 19）"},
      {MOSQ_ERR_TLS, 0, 0, "TLS 握手失败，检查 tls_ca 和 broker 的证书（错误码 8）"},
      {MOSQ_ERR_TLS_HANDSHAKE, 0, 0, "TLS 握手失败，检查 tls_ca 和 broker 的证书（错误码 23）"},
      {MOSQ_ERR_ERRNO, ECONNREFUSED, 0, "对方拒绝连接，broker 没有运行或端口不对（系统错误码 111）"},
      {MOSQ_ERR_ERRNO, ETIMEDOUT, 0, "连接超时（系统错误码 110）"},
      {MOSQ_ERR_ERRNO, EHOSTUNREACH, 0, "网络不通（系统错误码 113）"},
      {MOSQ_ERR_ERRNO, EPIPE, 0, "连接被对方断开（系统错误码 32）"},
      {MOSQ_ERR_ERRNO, EPROTO, 0, "网络错误（系统错误码 71）"},
      {MOSQ_ERR_ERRNO, 0, 0, "连接没有建立，broker 没有运行或端口不对"},
      {MOSQ_ERR_CONN_REFUSED, 0, 1, "broker 不支持此协议版本（拒绝码 1）"},
      {MOSQ_ERR_CONN_REFUSED, 0, 2, "broker 拒绝了客户端标识 client_id（拒绝码 2）"},
      {MOSQ_ERR_CONN_REFUSED, 0, 4, "broker 拒绝登录：用户名或密码错误（拒绝码 4）"},
      {MOSQ_ERR_CONN_REFUSED, 0, 5, "broker 拒绝登录：未获授权，检查 username 和 password_file（拒绝码 5）"},
      {MOSQ_ERR_CONN_REFUSED, 0, 135, "broker 拒绝连接（拒绝码 135）"},
      {99, 0, 0, "MQTT 错误（错误码 99）"},  // a result newer than this program
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mqtt_failure_text(c.rc, c.err, c.connack), c.text) << c.rc << " " << c.err << " " << c.connack;
  }
}

}  // namespace
}  // namespace tgf
