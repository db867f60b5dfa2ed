// The engine against one meter with an exact clock: each kind raised, not
// raised inside the delay, cleared with the deadband, acknowledged.
#include <gmock/gmock.h>

#include <cmath>
#include <variant>

#include "engine_fixture.h"

namespace tgf::alarm::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One thing the acquisition or the operator does at a moment (ms from the base).
struct Read {
  // Left at its default, total stays 1000 across a sequence, so the meter's total never rises. The
  // stall cases rely on that, and a total lower than the previous reading is what raises
  // backwards.
  double flow;
  double total = 1000;
};
// Passed to the fixture's state helper with the step's time. As the cases below show, offline and
// gone raise the offline kind, and online, bad or a reading clear it.
struct State {
  PortState state;
};
// A reply that carried no value. play sends it straight to on_reply_without_value, and in the
// table it raises the definition kind until a real reading arrives.
struct NoValue {};
// Acknowledged by port and kind rather than by row id; play expects the call to succeed.
struct Ack {
  Kind kind;
};
// Moves the clock without a reading, so conditions that end on time alone can fire: the offline
// delay, the end of a chattering row, a shelf running out.
struct Tick {};
// A shelf of this kind for this many minutes; play supplies the reason and the operator itself.
struct Shelve {
  Kind kind;
  int minutes;
};
struct Unshelve {
  Kind kind;
};
// Handed to the fixture's restart; the cases show a standing condition raising a new row
// afterwards while shelves are kept.
struct Restart {};
using Action = std::variant<Read, State, NoValue, Ack, Tick, Shelve, Unshelve, Restart>;
// Steps are played in the order of the vector and never sorted by ms, so each helper and each join
// must already list them in time order.
struct Step {
  std::int64_t ms;
  Action action;
};

// Readings of `flow` every second from `from` to `to` seconds.
std::vector<Step> every_second(int from, int to, double flow, double total = 1000) {
  std::vector<Step> steps;
  // Both ends are included: every_second(0, 6, 70) gives seven readings, at 0 through 6000 ms, the
  // last one past the 5 s delay.
  for (int s = from; s <= to; ++s) steps.push_back({s * 1000LL, Read{flow, total}});
  return steps;
}

// Only appends the parts one after another. The 4500 ms dip in the first table works because its
// part sits between the 0–4 s and 5–10 s readings.
std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Readings every second from `from` s: `high_s` seconds at 70, then `low_s` at 30, `cycles` times.
std::vector<Step> wander(int from, int cycles, int high_s, int low_s) {
  std::vector<Step> steps;
  // s runs on across cycles rather than restarting. wander(0, 4, 6, 2) gives 70 at 0–5 s, 30 at
  // 6–7 s, 70 at 8–13 s and so on, 32 readings ending at 31 s, which is why the next part in the
  // chattering case starts at 32.
  int s = from;
  for (int c = 0; c < cycles; ++c) {
    for (int i = 0; i < high_s; ++i, ++s) steps.push_back({s * 1000LL, Read{70}});
    for (int i = 0; i < low_s; ++i, ++s) steps.push_back({s * 1000LL, Read{30}});
  }
  return steps;
}

// The engine's clock ticking every second from `from` to `to` seconds.
std::vector<Step> ticks(int from, int to) {
  std::vector<Step> steps;
  for (int s = from; s <= to; ++s) steps.push_back({s * 1000LL, Tick{}});
  return steps;
}

// The meter dropping out and back every `period` s from `from` to `to` s, ticking between.
std::vector<Step> vanishing(int from, int to, int period) {
  std::vector<Step> steps;
  for (int s = from; s <= to; ++s) {
    // gone alternates by whole periods, but a state is pushed only on a period boundary. With
    // period 3 from 0, the meter is gone at 0, online at 3 and gone at 6, so each outage lasts 3
    // s.
    const bool gone = ((s - from) / period) % 2 == 0;
    if ((s - from) % period == 0) steps.push_back({s * 1000LL, State{gone ? PortState::gone : PortState::online}});
    // A tick half a second after each whole second lets a delayed offline raise fire if an outage
    // outlasted the delay; with the 10 s delay of its case, none does.
    steps.push_back({s * 1000LL + 500, Tick{}});
  }
  return steps;
}

// offline_alarms and offline_delay_s default to on and no delay; only the cases that pass them
// change the engine's offline behaviour.
struct KindCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> events;
  bool offline_alarms = true;
  int offline_delay_s = 0;
};

class KindTable : public EngineFixture {
 protected:
  void play(const KindCase& c) {
    // Starts from the fixture's current settings and overrides only the two offline fields, so the
    // port's limits, delay and full scale stay as the fixture configured them.
    AlarmSettings s = engine_->settings();
    s.offline = c.offline_alarms;
    s.offline_delay_s = c.offline_delay_s;
    engine_->configure(s);
    for (const Step& step : c.steps) {
      // std::visit instantiates the lambda once per alternative, and each if constexpr keeps only
      // the branch for that type, so a step runs exactly one action.
      std::visit(
          [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, Read>) reading(step.ms, a.flow, a.total);
            if constexpr (std::is_same_v<T, State>) state(step.ms, a.state);
            if constexpr (std::is_same_v<T, NoValue>) {
              // These branches call the engine directly rather than a fixture helper that takes
              // ms, so they set now_ms_ themselves to make the engine's clock read the step's
              // time.
              now_ms_ = step.ms;
              engine_->on_reply_without_value(kPort, at_ms(step.ms));
            }
            if constexpr (std::is_same_v<T, Ack>) {
              EXPECT_TRUE(engine_->acknowledge(kPort, a.kind, "zhang", at_ms(step.ms))) << "ack at " << step.ms;
            }
            if constexpr (std::is_same_v<T, Tick>) tick(step.ms);
            if constexpr (std::is_same_v<T, Shelve>) {
              now_ms_ = step.ms;
              EXPECT_TRUE(engine_->shelve(kPort, a.kind, std::chrono::minutes(a.minutes), "检修", "zhang", at_ms(step.ms)));
            }
            if constexpr (std::is_same_v<T, Unshelve>) {
              now_ms_ = step.ms;
              EXPECT_TRUE(engine_->unshelve(kPort, a.kind, "li", at_ms(step.ms))) << "unshelve at " << step.ms;
            }
            if constexpr (std::is_same_v<T, Restart>) restart(step.ms);
          },
          step.action);
    }
  }
};

// Worked from the settings in the comment below: 70 from 0 s raises at 5000, and a dip to 50 at
// 4500 restarts the delay, so that raise waits until 10000. A value of 60 itself never raises.
// 59.5 is still within 1.0 of 60, so only 59.0 clears. Low clears at 0.5 + 1.0 = 1.5, not at 1.4.
// A stall raises 120 s after the first unchanged total, at 120000.
TEST_F(KindTable, EachKindRisesWaitsClearsAndIsAcknowledgedAsTheOperatorExpects) {
  // com5: high 60, low 0.5, delay 5 s, stall 2 min, full scale 100 (deadband 1.0).
  const KindCase cases[] = {
      {"high after the delay", every_second(0, 6, 70), {"raise high @5000"}},
      {"high not inside the delay: a dip restarts it",
       join({every_second(0, 4, 70), {{4500, Read{50}}}, every_second(5, 10, 70)}),
       {"raise high @10000"}},
      {"exactly at the limit is inside", every_second(0, 8, 60), {}},
      {"high clears only 1 % of full scale back inside",
       join({every_second(0, 5, 70), {{6000, Read{59.5}}, {7000, Read{59.0}}}}),
       {"raise high @5000", "clear high @7000"}},
      {"low after the delay, cleared with the deadband",
       join({every_second(0, 5, 0.2), {{6000, Read{1.4}}, {7000, Read{1.5}}}}),
       {"raise low @5000", "clear low @7000"}},
      {"offline the moment the meter is silent, cleared when it answers",
       {{1000, Read{30}}, {3000, State{PortState::offline}}, {8000, State{PortState::online}}},
       {"raise offline @3000", "clear offline @8000"}},
      {"a device gone is offline; its reading back clears it",
       {{3000, State{PortState::gone}}, {9000, Read{30}}},
       {"raise offline @3000", "clear offline @9000"}},
      {"a meter that answers badly is not silent",
       {{3000, State{PortState::offline}}, {4000, State{PortState::bad}}},
       {"raise offline @3000", "clear offline @4000"}},
      {"offline alarms switched off", {{3000, State{PortState::offline}}}, {}, false},
      {"silence restarts the delay of a flow condition",
       join({every_second(0, 3, 70), {{3500, State{PortState::offline}}, {4000, State{PortState::online}}},
             every_second(4, 9, 70)}),
       {"raise offline @3500", "clear offline @4000", "raise high @9000"}},
      {"a fallen total stays until acknowledged",
       {{0, Read{30, 1000}}, {1000, Read{30, 990}}, {2000, Read{30, 1000}}, {60000, Ack{Kind::backwards}}},
       {"raise backwards @1000", "ack backwards @60000", "clear backwards @60000"}},
      {"stall: no rise for the port's minutes while the flow is above 1 %",
       join({every_second(0, 130, 30, 1000), {{131000, Read{30, 1000.5}}}}),
       {"raise stall @120000", "clear stall @131000"}},
      {"no stall while the flow is at 1 % of full scale or below", every_second(0, 200, 1.0, 1000), {}},
      {"a stall ends when the flow stops", join({every_second(0, 121, 30, 1000), {{122000, Read{0, 1000}}}}),
       {"raise stall @120000", "clear stall @122000"}},
      {"a definition that does not convert, until a true reading",
       {{2000, NoValue{}}, {3000, NoValue{}}, {4000, Read{30}}},
       {"raise definition @2000", "clear definition @4000"}},
  };
  // Each case starts with fresh_engine and is checked on its own. ElementsAreArray demands exactly
  // these events in this order, so an extra or missing event fails the case named by SCOPED_TRACE.
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_engine();
    play(c);
    EXPECT_THAT(sink_.brief(), ElementsAreArray(c.events));
  }
}

// In the first case, the raises at 5000 and 13000 each clear one second into the low stretch. The
// raise at 21000 is the third within ten minutes and opens the chattering row (x3), and the return
// at 29000 counts on it as x4 instead of opening a new row. High last went away at 30 s, so the
// row ends at 630000, reached by the ticks, and the readings from 640 s raise an ordinary row at
// 645000.
TEST_F(KindTable, RestartChatteringOfflineDelayAndShelving) {
  // Three raises within ten minutes make one chattering row; its returns only
  // count on it; it ends ten minutes after the condition last went away.
  const KindCase cases[] = {
      {"the third raise in ten minutes is one chattering row that counts its returns",
       join({wander(0, 4, 6, 2), every_second(32, 40, 30), ticks(629, 631), every_second(640, 645, 70, 1001)}),
       {"raise high @5000", "clear high @6000", "raise high @13000", "clear high @14000", "raise high @21000 x3",
        "repeat high @29000 x4", "clear high @630000 x4", "raise high @645000"}},
      {"a chattering row stays while the condition stays",
       join({wander(0, 2, 6, 2), every_second(16, 30, 70), ticks(700, 701)}),
       {"raise high @5000", "clear high @6000", "raise high @13000", "clear high @14000", "raise high @21000 x3"}},
      {"raises further apart than the window stay ordinary",
       {{0, State{PortState::offline}}, {1000, State{PortState::online}}, {300000, State{PortState::offline}},
        {301000, State{PortState::online}}, {601000, State{PortState::offline}}},
       {"raise offline @0", "clear offline @1000", "raise offline @300000", "clear offline @301000",
        "raise offline @601000"}},
      {"offline waits its delay; back inside it, nothing",
       join({{{3000, State{PortState::offline}}}, ticks(4, 12), {{12500, State{PortState::online}}}, ticks(13, 30)}),
       {}, true, 10},
      {"offline after its delay, on the tick; a reading clears it",
       join({{{3000, State{PortState::offline}}}, ticks(4, 14), {{20000, Read{30}}}}),
       {"raise offline @13000", "clear offline @20000"}, true, 10},
      {"a meter vanishing every 3 s raises nothing", vanishing(0, 120, 3), {}, true, 10},
      {"a shelved kind raises into its shelf and is unshelved by hand",
       join({{{0, Shelve{Kind::high, 15}}}, every_second(1, 6, 70), {{60000, Unshelve{Kind::high}}}}),
       {"shelve high @0 shelved", "raise high @6000 shelved", "unshelve high @60000"}},
      {"a shelf returns by itself when its time is up",
       join({every_second(0, 5, 70), {{10000, Shelve{Kind::high, 15}}}, ticks(908, 912)}),
       {"raise high @5000", "shelve high @10000 shelved", "unshelve high @910000"}},
      {"after a restart a condition still there raises one new row",
       join({every_second(0, 5, 70), {{6000, Restart{}}}, every_second(7, 20, 70)}),
       {"raise high @5000", "raise high @12000"}},
      {"a shelf outlives a restart and still ends on time",
       join({{{0, Shelve{Kind::offline, 60}}}, {{1000, Restart{}}}, {{2000, State{PortState::offline}}},
             ticks(3599, 3601)}),
       {"shelve offline @0 shelved", "raise offline @2000 shelved", "unshelve offline @3600000"}},
  };
  // The offline cases with a 10 s delay raise at 3000 + 10000 = 13000, which ticks 4–12 never
  // reach. Shelves of 15 and 60 minutes end at 10000 + 900000 = 910000 and at 3600000, inside
  // ticks 908–912 and 3599–3601. After the restart at 6000, readings from 7 s raise again at
  // 12000.
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_engine();
    play(c);
    EXPECT_THAT(sink_.brief(), ElementsAreArray(c.events));
  }
}

// A shelved high alarm leaves the counts that ask for attention but stays in the snapshot and in
// the flood count. Once unshelved, it returns to waiting for acknowledgement.
TEST_F(EngineFixture, AShelvedAlarmWaitsForNoOneAndIsNotCounted) {
  for (int s = 0; s <= 5; ++s) reading(s * 1000, 70);
  ASSERT_EQ(engine_->unacked_count(), 1);
  // The whitespace-only reason is refused, as is the zero duration on the next line; both leave
  // the alarm unshelved for the real shelf that follows.
  EXPECT_FALSE(engine_->shelve(kPort, Kind::high, std::chrono::minutes(15), "  ", "zhang", at_ms(6000)))
      << "a shelf needs a reason";
  EXPECT_FALSE(engine_->shelve(kPort, Kind::high, std::chrono::minutes(0), "检修", "zhang", at_ms(6000)));
  ASSERT_TRUE(engine_->shelve(kPort, Kind::high, std::chrono::hours(1), "检修", "zhang", at_ms(6000)));
  EXPECT_EQ(engine_->active_count(), 0);
  EXPECT_EQ(engine_->unacked_count(), 0);
  EXPECT_FALSE(engine_->port_unacked(kPort));
  ASSERT_EQ(engine_->snapshot().size(), 1u) << "still listed, apart";
  const Shelf shelf = engine_->snapshot()[0].shelf;
  EXPECT_TRUE(shelf.on);
  // until is the shelving time plus the duration: 6000 ms + 1 h = 3606000 ms from the base.
  EXPECT_EQ(shelf.until, at_ms(6000 + 3600000));
  EXPECT_EQ(shelf.reason, "检修");
  EXPECT_EQ(shelf.by, "zhang");
  ASSERT_EQ(engine_->shelves().size(), 1u);
  EXPECT_EQ(engine_->shelves()[0].name, "1#进水");
  EXPECT_EQ(engine_->raised_recently(), 1) << "raised before its shelf";
  EXPECT_TRUE(engine_->unshelve(kPort, Kind::high, "li", at_ms(7000)));
  EXPECT_FALSE(engine_->unshelve(kPort, Kind::high, "li", at_ms(7000))) << "not shelved any more";
  EXPECT_EQ(engine_->unacked_count(), 1) << "back, waiting as before";
  EXPECT_TRUE(engine_->shelves().empty());
}

TEST_F(EngineFixture, TheFloodCountCoversTheLastTenMinutesOfUnshelvedRaises) {
  PortStateChange c;
  c.state = PortState::offline;
  // Twelve ports go offline one second apart, at 0 through 11000 ms; each iteration sets now_ms_
  // first so each raise is stamped with its own time.
  for (int port = 10; port < 22; ++port) {
    now_ms_ = (port - 10) * 1000;
    c.port = port;
    engine_->on_port_state(c);
  }
  now_ms_ = 20000;
  EXPECT_EQ(engine_->raised_recently(), 12);
  EXPECT_GT(engine_->raised_recently(), AlarmEngine::kFloodLimit);
  now_ms_ = 600000 + 1500;  // the first two are ten minutes old
  // At 601500 the raises at 0 and 1000 ms are more than 600000 ms old and drop out, while the one
  // at 2000 is 599500 ms old and still counts: 12 - 2 = 10.
  EXPECT_EQ(engine_->raised_recently(), 10);
  // A shelf can be placed on port 30 before it has any alarm, and the raise that follows is then
  // made shelved.
  ASSERT_TRUE(engine_->shelve(30, Kind::offline, std::chrono::minutes(15), "停用", "zhang", at_ms(now_ms_)));
  c.port = 30;
  engine_->on_port_state(c);
  EXPECT_EQ(engine_->raised_recently(), 10) << "a shelved raise is no part of a flood";
}

// Both orders end the same way: only a row that is both cleared and acknowledged leaves the
// snapshot, and its id can no longer be acknowledged.
TEST_F(EngineFixture, AnAlarmLeavesTheListOnlyWhenClearedAndAcknowledged) {
  struct Order {
    const char* name;
    bool ack_first;
  };
  for (const Order o : {Order{"acknowledged, then cleared", true}, Order{"cleared, then acknowledged", false}}) {
    SCOPED_TRACE(o.name);
    fresh_engine();
    for (int s = 0; s <= 5; ++s) reading(s * 1000, 70);
    ASSERT_EQ(engine_->snapshot().size(), 1u);
    EXPECT_EQ(engine_->active_count(), 1);
    EXPECT_EQ(engine_->unacked_count(), 1);
    EXPECT_TRUE(engine_->port_unacked(kPort));
    const std::uint64_t id = engine_->snapshot()[0].id;
    // Captured by reference, so the lambda uses this iteration's id and engine, acknowledging by
    // id rather than by port and kind.
    auto ack = [&] { EXPECT_TRUE(engine_->acknowledge(id, "li", at_ms(8000))); };
    // A single reading of 30, well below 60 - 1.0, clears at once; only raising waits for the
    // delay.
    auto clear = [&] { reading(9000, 30); };
    if (o.ack_first) {
      ack();
      // at(0) copies the row, so these checks see its state just after the acknowledgement.
      const AlarmRow row = engine_->snapshot().at(0);
      EXPECT_TRUE(row.active);
      EXPECT_TRUE(row.acked);
      EXPECT_EQ(row.acked_by, "li");
      EXPECT_EQ(row.acked_at, at_ms(8000));
      EXPECT_EQ(engine_->active_count(), 1);
      EXPECT_EQ(engine_->unacked_count(), 0);
      EXPECT_FALSE(engine_->port_unacked(kPort));
      clear();
    } else {
      clear();
      const AlarmRow row = engine_->snapshot().at(0);
      EXPECT_FALSE(row.active);
      EXPECT_FALSE(row.acked);
      EXPECT_EQ(row.cleared, at_ms(9000));
      EXPECT_EQ(engine_->active_count(), 0);
      EXPECT_EQ(engine_->unacked_count(), 1);
      ack();
    }
    EXPECT_TRUE(engine_->snapshot().empty());
    EXPECT_EQ(engine_->active_count(), 0);
    EXPECT_EQ(engine_->unacked_count(), 0);
    EXPECT_FALSE(engine_->acknowledge(id, "li", at_ms(10000))) << "a second acknowledgement";
  }
}

TEST_F(EngineFixture, EventsCarryTheValueTheLimitTheNameAndTheOperator) {
  // The raise carries the reading that ended the delay, here the sixth at 5000 ms, and the limit
  // it crossed. The ack event that follows refers back to it by id and raise time, with its own
  // time and operator.
  for (int s = 0; s <= 5; ++s) reading(s * 1000, 70.5);
  ASSERT_EQ(sink_.events.size(), 1u);
  const AlarmEvent raise = sink_.events[0];
  EXPECT_EQ(raise.type, AlarmEvent::Type::raise);
  EXPECT_EQ(raise.port, kPort);
  EXPECT_EQ(raise.name, "1#进水");
  EXPECT_EQ(raise.kind, Kind::high);
  EXPECT_EQ(raise.value, 70.5);
  EXPECT_EQ(raise.limit, 60.0);
  EXPECT_EQ(raise.raised, at_ms(5000));
  EXPECT_TRUE(engine_->acknowledge(kPort, Kind::high, "wang", at_ms(7000)));
  ASSERT_EQ(sink_.events.size(), 2u);
  EXPECT_EQ(sink_.events[1].type, AlarmEvent::Type::ack);
  EXPECT_EQ(sink_.events[1].id, raise.id);
  EXPECT_EQ(sink_.events[1].operator_name, "wang");
  EXPECT_EQ(sink_.events[1].time, at_ms(7000));
  EXPECT_EQ(sink_.events[1].raised, at_ms(5000));
}

TEST_F(EngineFixture, AcknowledgeAllTakesEveryWaitingAlarmOfEveryPort) {
  PortStateChange c;
  c.state = PortState::offline;
  // The three offline rows are raised before the readings that raise high at 5000, so four alarms
  // wait. Acknowledging them leaves all four active, because acknowledgement does not clear.
  for (int port : {1, 2, 3}) {
    c.port = port;
    engine_->on_port_state(c);
  }
  for (int s = 0; s <= 5; ++s) reading(s * 1000, 70);
  EXPECT_EQ(engine_->unacked_count(), 4);
  EXPECT_EQ(engine_->acknowledge_all("zhao", at_ms(6000)), 4);
  EXPECT_EQ(engine_->unacked_count(), 0);
  EXPECT_EQ(engine_->active_count(), 4);
  EXPECT_EQ(engine_->acknowledge_all("zhao", at_ms(7000)), 0);
  const auto rows = engine_->snapshot();
  ASSERT_EQ(rows.size(), 4u);
  // Rows come out oldest raise first, so the high row, raised last, is at the back.
  EXPECT_EQ(rows.back().kind, Kind::high) << "oldest raise first";
}

TEST_F(EngineFixture, ARaiseOverAClearedUnacknowledgedAlarmReplacesIt) {
  for (int s = 0; s <= 5; ++s) reading(s * 1000, 70);
  reading(6000, 30);  // cleared, not acknowledged
  // The second run of 70 from 10 s raises at 15000 over the cleared but unacknowledged row from
  // 5000, and the snapshot shows one row, not two.
  for (int s = 10; s <= 15; ++s) reading(s * 1000, 70);
  const auto rows = engine_->snapshot();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].active);
  EXPECT_EQ(rows[0].raised, at_ms(15000));
  EXPECT_EQ(engine_->unacked_count(), 1);
  EXPECT_EQ(engine_->active_count(), 1);
}

TEST_F(EngineFixture, ALimitTakenAwayClearsItsAlarm) {
  for (int s = 0; s <= 5; ++s) reading(s * 1000, 70);
  // now_ms_ is set before configure so the clear that the new configuration causes is stamped at
  // 8000.
  now_ms_ = 8000;
  AlarmSettings s = engine_->settings();
  // Removing the high limit from the port's settings ends the condition itself; no reading is
  // needed.
  s.ports[kPort].high.reset();
  engine_->configure(s);
  EXPECT_THAT(sink_.brief(), ElementsAre("raise high @5000", "clear high @8000"));
  EXPECT_EQ(engine_->active_count(), 0);
}

TEST_F(EngineFixture, ThePortsOwnListAndTheDefinitionFlagAtStart) {
  // Marks port 9's definition bad under the name given, making a definition row for a port that
  // has sent nothing.
  engine_->set_definition_bad(9, true, "9#");
  const auto rows = engine_->port_alarms(9);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, Kind::definition);
  EXPECT_EQ(rows[0].name, "9#");
  EXPECT_TRUE(engine_->port_alarms(kPort).empty());
  // Clearing the flag ends the condition, but the row stays waiting for acknowledgement, so port 9
  // still counts as unacknowledged.
  engine_->set_definition_bad(9, false);
  EXPECT_EQ(engine_->active_count(), 0);
  EXPECT_TRUE(engine_->port_unacked(9));
  // A port with no rows gives an empty list.
  EXPECT_TRUE(engine_->port_alarms(300).empty());
}

}  // namespace
}  // namespace tgf::alarm::testing
