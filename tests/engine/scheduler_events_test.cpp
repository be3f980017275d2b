// The pending-event list: time order, insertion order among equal times,
// the dispatch walk's view of events linked in while it runs, and retiming.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/score_event.h"

namespace {

ScoreEvent at(double time, double tag) {
  ScoreEvent e = new_event(EV_INSTR, time);
  e.values = {tag};
  return e;
}

// The tags of the pending events in list order.
std::vector<double> tags(PendingEvents& p) {
  std::vector<double> v;
  p.for_each([&](ScoreEvent& e) { v.push_back(e.value(0)); });
  return v;
}

TEST(PendingEvents, NewEventDefaults) {
  ScoreEvent e = new_event(EV_TEMPO, 2.5);
  EXPECT_EQ(e.kind, EV_TEMPO);
  EXPECT_EQ(e.time, 2.5);
  EXPECT_EQ(e.dur, -1);
  EXPECT_FALSE(e.name);
  EXPECT_FALSE(e.label);
  EXPECT_EQ(e.value_count(), 0);
  EXPECT_EQ(e.value(0), 0.0);  // reads as 0 where no value was given
  EXPECT_EQ(e.instance, nullptr);
  EXPECT_EQ(e.extension, 0);
}

TEST(PendingEvents, SortedByTimeEqualTimesInInsertionOrder) {
  PendingEvents p;
  const double input[][2] = {{3, 1}, {1, 2}, {3, 3}, {0, 4}, {1, 5}, {3, 6}, {2, 7}};
  for (auto& row : input) p.insert(at(row[0], row[1]));
  EXPECT_EQ(tags(p), (std::vector<double>{4, 2, 5, 7, 1, 3, 6}));
  EXPECT_EQ(p.size(), 7u);
  EXPECT_EQ(p.first()->value(0), 4);
  EXPECT_EQ(p.last()->time, 3);
  EXPECT_EQ(p.last()->value(0), 6);
}

TEST(PendingEvents, LongTimeOrderedInputKeepsItsOrder) {
  PendingEvents p;
  for (int i = 0; i < 100000; ++i) p.insert(at(i / 4, i));  // four per time
  int expected = 0;
  bool in_order = true;
  p.for_each([&](ScoreEvent& e) { in_order = in_order && e.value(0) == expected++; });
  EXPECT_TRUE(in_order);
  EXPECT_EQ(expected, 100000);
}

TEST(PendingEvents, EventsThatAreNotNumbersSortLast) {
  PendingEvents p;
  p.insert(at(std::numeric_limits<double>::quiet_NaN(), 1));
  p.insert(at(std::numeric_limits<double>::infinity(), 2));
  p.insert(at(5, 3));
  EXPECT_EQ(tags(p), (std::vector<double>{3, 1, 2}));
}

TEST(PendingEvents, EraseByPointerLeavesTheRest) {
  PendingEvents p;
  p.insert(at(1, 1));
  ScoreEvent* middle = p.insert(at(1, 2));
  p.insert(at(1, 3));
  p.erase(middle);
  EXPECT_EQ(tags(p), (std::vector<double>{1, 3}));
}

// The walk the scheduler makes: take the first due event, dispatch it, go on
// after its position.  An event linked in ahead of the position waits; one
// linked in behind it is met when due.
TEST(PendingEvents, WalkSeesOnlyEventsLinkedInBehindIt) {
  PendingEvents p;
  p.insert(at(1, 1));
  p.insert(at(1, 2));
  p.insert(at(5, 3));
  const double now = 1;
  std::vector<double> dispatched;
  for (ScoreEvent* e = p.first(); e && e->time <= now;) {
    PendingEvents::Node node = p.extract(e);
    const double tag = node.mapped().value(0);
    dispatched.push_back(tag);
    if (tag == 1) {
      p.insert(at(0.5, 10));  // ahead of the walk: next period
      p.insert(at(1, 11));    // behind it, due: this walk
      p.insert(at(1.5, 12));  // behind it, not due
    }
    e = p.first_after(node.mapped().order);
  }
  EXPECT_EQ(dispatched, (std::vector<double>{1, 2, 11}));
  EXPECT_EQ(tags(p), (std::vector<double>{10, 12, 3}));
}

TEST(PendingEvents, RetimedEventsMoveToTheirPlaceAndKeepTheirAddress) {
  PendingEvents p;
  ScoreEvent* pivot = p.insert(at(2, 0));
  ScoreEvent* a = p.insert(at(4, 1));
  p.insert(at(6, 2));
  p.insert(at(8, 3));
  std::vector<PendingEvents::Node> later = p.extract_after(pivot->order);
  ASSERT_EQ(later.size(), 3u);
  later[0].mapped().time = 7;  // 4 -> 7: now after the event at 6
  later[2].mapped().time = 1;  // 8 -> 1: now ahead of the pivot
  for (auto& node : later) p.reinsert(std::move(node));
  EXPECT_EQ(tags(p), (std::vector<double>{3, 0, 2, 1}));
  EXPECT_EQ(a->time, 7);  // the same event, moved
  EXPECT_EQ(p.first_after(pivot->order)->value(0), 2);
}

}  // namespace
