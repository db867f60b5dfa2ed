// A program that publishes until it is killed: the test of the last will kills
// it with SIGKILL, as a crash or power cut would end tgfmon.
//   tgf_publish_child <broker port> <topic>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mqtt_publisher.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <broker port> <topic>\n", argv[0]);
    return 2;
  }
  tgf::MqttSettings s;
  s.enabled = true;
  s.host = "127.0.0.1";
  s.port = std::atoi(argv[1]);
  s.topic = argv[2];
  s.client_id = "tgf-test-child";
  tgf::MqttPublisher publisher(s, [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
  });
  publisher.start();
  tgf::PortStateChange c;
  c.port = 1;
  c.state = tgf::PortState::online;
  publisher.on_port_state(c);
  for (;;) pause();
}
