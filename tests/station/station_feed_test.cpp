// The feed between the station's thread and a face: what a face takes is each
// port's latest view, every line in order, the latest status texts, and one
// wake for all that waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "station_feed.h"

namespace {

tgf::PortView view(int port, int64_t received) {
  tgf::PortView v;
  v.port = port;
  v.received = received;
  v.flow = std::to_string(received);
  return v;
}

TEST(StationFeed, KeepsEachPortsLatestViewEveryLineAndTheLatestStatus) {
  int wakes = 0;
  tgf::StationFeed feed([&wakes] { ++wakes; });
  feed.port_opened(view(7, 0));
  feed.port_opened(view(2, 0));
  feed.port_changed(view(7, 8));
  feed.line("a");
  feed.port_changed(view(2, 8));
  feed.port_changed(view(7, 16));
  feed.totals("发送:1,接收:0");
  feed.line("b");
  feed.totals("发送:2,接收:16");
  feed.port_changed(view(300, 1));  // no such port: ignored
  EXPECT_EQ(wakes, 1) << "one wake for everything that waits";

  tgf::FeedBatch b = feed.take();
  ASSERT_EQ(b.opened.size(), 2u);
  EXPECT_EQ(b.opened[0].port, 7) << "the scan's order";
  EXPECT_EQ(b.opened[1].port, 2);
  ASSERT_EQ(b.ports.size(), 2u);
  EXPECT_EQ(b.ports[0].port, 2);
  EXPECT_EQ(b.ports[0].received, 8);
  EXPECT_EQ(b.ports[1].port, 7);
  EXPECT_EQ(b.ports[1].received, 16) << "the latest view of com7, not the first";
  EXPECT_EQ(b.ports[1].flow, "16");
  EXPECT_EQ(b.lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(b.scan_summary);
  EXPECT_EQ(b.totals.value_or(""), "发送:2,接收:16");

  EXPECT_TRUE(feed.take().empty()) << "taken once";
  feed.line("c");
  EXPECT_EQ(wakes, 2) << "an empty feed wakes again at the next change";
}

TEST(StationFeed, OtherStationsMetersAreKeptApartByStationAndPort) {
  int wakes = 0;
  tgf::StationFeed feed([&wakes] { ++wakes; });
  auto remote = [](std::string station, int port, int64_t received) {
    tgf::PortView v = view(port, received);
    v.station = std::move(station);
    return v;
  };
  feed.remote_changed(remote("plant/a", 3, 1));
  feed.remote_changed(remote("plant/b", 3, 5));
  feed.remote_changed(remote("plant/a", 3, 2));
  feed.remote_changed(remote("plant/a", 4, 9));
  feed.remote_changed(remote("", 3, 7));  // not another station's: ignored
  EXPECT_EQ(wakes, 1);

  tgf::FeedBatch b = feed.take();
  EXPECT_TRUE(b.ports.empty()) << "remote meters never land on this PC's ports";
  ASSERT_EQ(b.remote.size(), 3u);
  EXPECT_EQ(b.remote[0].station, "plant/a");
  EXPECT_EQ(b.remote[0].received, 2) << "the latest view of plant/a com3";
  EXPECT_EQ(b.remote[1].station, "plant/b");
  EXPECT_EQ(b.remote[1].received, 5);
  EXPECT_EQ(b.remote[2].port, 4);

  feed.remote_changed(remote("plant/a", 3, 10));
  b = feed.take();
  ASSERT_EQ(b.remote.size(), 1u) << "the index starts again after a take";
  EXPECT_EQ(b.remote[0].received, 10);
}

TEST(StationFeed, AFaceThatPaintsNoPortGetsNoViews) {
  tgf::StationFeed feed;
  feed.set_wants_ports(false);
  feed.port_changed(view(3, 8));
  feed.line("x");
  const tgf::FeedBatch b = feed.take();
  EXPECT_TRUE(b.ports.empty());
  EXPECT_EQ(b.lines.size(), 1u);
}

TEST(StationFeed, ANewAlarmStillBeepsWhenALaterChangeReplacesItsList) {
  tgf::StationFeed feed;
  tgf::AlarmFeed raised;
  raised.active = 1;
  raised.raised = true;
  feed.alarms(raised);
  tgf::AlarmFeed acked;  // acknowledged before the face took the first
  acked.active = 1;
  feed.alarms(acked);
  const tgf::FeedBatch b = feed.take();
  ASSERT_TRUE(b.alarms);
  EXPECT_TRUE(b.alarms->raised);
  EXPECT_FALSE(feed.take().alarms) << "the next batch has no list unless it changed";
}

// The station's thread adds while a face takes: nothing is lost, nothing comes
// twice, every line comes in order and the last view of each port is the one
// the face ends with.
TEST(StationFeed, AProducerAndAConsumerOnTwoThreadsLoseNothing) {
  tgf::StationFeed feed;
  constexpr int kRounds = 20000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 1; i <= kRounds; ++i) {
      feed.port_changed(view(i % 256, i));
      feed.line(std::to_string(i));
    }
    done = true;
  });
  std::vector<int64_t> last(256, -1);
  int next_line = 1;
  bool in_order = true;
  auto take = [&] {
    tgf::FeedBatch b = feed.take();
    for (const tgf::PortView& v : b.ports) {
      if (v.received <= last[static_cast<size_t>(v.port)]) in_order = false;
      last[static_cast<size_t>(v.port)] = v.received;
    }
    for (const std::string& l : b.lines) in_order &= l == std::to_string(next_line++);
  };
  while (!done) take();
  producer.join();
  take();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(next_line, kRounds + 1);
  for (int p = 0; p < 256; ++p) {
    int64_t expect = kRounds - ((kRounds - p) % 256 + 256) % 256;  // the last i with i % 256 == p
    if (expect < 1) expect = -1;
    EXPECT_EQ(last[static_cast<size_t>(p)], expect) << p;
  }
}

}  // namespace
