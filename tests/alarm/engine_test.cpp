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
  double flow;
  double total = 1000;
};
struct State {
  PortState state;
};
struct NoValue {};
struct Ack {
  Kind kind;
};
using Action = std::variant<Read, State, NoValue, Ack>;
struct Step {
  std::int64_t ms;
  Action action;
};

// Readings of `flow` every second from `from` to `to` seconds.
std::vector<Step> every_second(int from, int to, double flow, double total = 1000) {
  std::vector<Step> steps;
  for (int s = from; s <= to; ++s) steps.push_back({s * 1000LL, Read{flow, total}});
  return steps;
}

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct KindCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> events;
  bool offline_alarms = true;
};

class KindTable : public EngineFixture {
 protected:
  void play(const KindCase& c) {
    if (!c.offline_alarms) {
      AlarmSettings s = engine_->settings();
      s.offline = false;
      engine_->configure(s);
    }
    for (const Step& step : c.steps) {
      std::visit(
          [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, Read>) reading(step.ms, a.flow, a.total);
            if constexpr (std::is_same_v<T, State>) state(step.ms, a.state);
            if constexpr (std::is_same_v<T, NoValue>) {
              now_ms_ = step.ms;
              engine_->on_reply_without_value(kPort, at_ms(step.ms));
            }
            if constexpr (std::is_same_v<T, Ack>) {
              EXPECT_TRUE(engine_->acknowledge(kPort, a.kind, "zhang", at_ms(step.ms))) << "ack at " << step.ms;
            }
          },
          step.action);
    }
  }
};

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
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_engine();
    play(c);
    EXPECT_THAT(sink_.brief(), ElementsAreArray(c.events));
  }
}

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
    auto ack = [&] { EXPECT_TRUE(engine_->acknowledge(id, "li", at_ms(8000))); };
    auto clear = [&] { reading(9000, 30); };
    if (o.ack_first) {
      ack();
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
  EXPECT_EQ(rows.back().kind, Kind::high) << "oldest raise first";
}

TEST_F(EngineFixture, ARaiseOverAClearedUnacknowledgedAlarmReplacesIt) {
  for (int s = 0; s <= 5; ++s) reading(s * 1000, 70);
  reading(6000, 30);  // cleared, not acknowledged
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
  now_ms_ = 8000;
  AlarmSettings s = engine_->settings();
  s.ports[kPort].high.reset();
  engine_->configure(s);
  EXPECT_THAT(sink_.brief(), ElementsAre("raise high @5000", "clear high @8000"));
  EXPECT_EQ(engine_->active_count(), 0);
}

TEST_F(EngineFixture, ThePortsOwnListAndTheDefinitionFlagAtStart) {
  engine_->set_definition_bad(9, true, "9#");
  const auto rows = engine_->port_alarms(9);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, Kind::definition);
  EXPECT_EQ(rows[0].name, "9#");
  EXPECT_TRUE(engine_->port_alarms(kPort).empty());
  engine_->set_definition_bad(9, false);
  EXPECT_EQ(engine_->active_count(), 0);
  EXPECT_TRUE(engine_->port_unacked(9));
  EXPECT_TRUE(engine_->port_alarms(300).empty());
}

}  // namespace
}  // namespace tgf::alarm::testing
