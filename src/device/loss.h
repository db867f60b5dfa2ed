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

}  // namespace tgf
