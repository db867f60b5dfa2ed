/*
 * Builds the window's view of one local port from its device record, turning the GBK name, unit
 * and total into UTF-8; the offline, gone and definition flags keep their defaults.
 */
#include "port_view.h"

#include "cls_dev.h"
#include "gbk.h"
#include "loss.h"

namespace tgf {

PortView port_view(const CDev& dev) {
  PortView v;
  v.port = dev.port;
  v.title = "com" + std::to_string(dev.port);
  if (!dev.name.empty()) v.title += "-(" + gbk_to_utf8(dev.name) + ")";
  v.flow = dev.format_flow();
  v.unit = gbk_to_utf8(dev.unit) + "/h";
  v.total = gbk_to_utf8(dev.total_text);
  v.reply_time = dev.reply_time;
  v.sent = dev.sent_bytes;
  v.received = dev.received_bytes;
  v.bad = dev.bad_replies;
  v.loss = loss_percent(dev);
  v.state = state_word(dev);
  return v;
}

}  // namespace tgf
