// A port's loss rate and the state word its row shows, from the device record's
// counters. Shared by the port list and everything the acquisition reports.
#pragma once

class CDev;

namespace tgf {

// Percent of the expected reply bytes that did not come: 0 when nothing was sent
// or the reply length is not positive (every reply already counts bad then).
float loss_percent(const CDev& dev);

// "ok", "网络差" (above 30 %) or "脱机" (above 99.9 %), UTF-8.
const char* state_word(float loss);

// Share of the port's last blocks (up to 32) that were not taken as a reading,
// in percent; 0 before any block.
float rejected_percent(const CDev& dev);

// The row's state word from the byte loss and the rejected blocks: a rejected
// reply is a lost one. "脱机" above 99.9 % byte loss; "答复错误" when the meter
// answers but none of its last blocks was a reading; "网络差" when more than
// 30 % of the replies are missing or rejected; else "ok". UTF-8.
const char* state_word(const CDev& dev);

}  // namespace tgf
