#include "engine/score_event.h"

#include <cmath>
#include <limits>
#include <utility>

ScoreEvent new_event(EventKind kind, double time) {
  ScoreEvent e;
  e.kind = kind;
  e.time = time;
  return e;
}

EventOrder PendingEvents::next_order(double time) {
  // A NaN would break the ordering of the whole list; such an event can
  // never come due, so it sorts with the infinitely late ones.
  if (std::isnan(time)) time = std::numeric_limits<double>::infinity();
  return EventOrder{time, next_sequence_++};
}

ScoreEvent* PendingEvents::insert(ScoreEvent event) {
  EventOrder order = next_order(event.time);
  event.order = order;
  // The new key is larger than every key of equal time, so the hint at the
  // end makes time-ordered input cost amortised O(1).
  auto it = events_.emplace_hint(events_.end(), order, std::move(event));
  count(it->second, 1);
  return &it->second;
}

void PendingEvents::erase(ScoreEvent* event) {
  count(*event, -1);
  events_.erase(event->order);
}

ScoreEvent* PendingEvents::first() {
  return events_.empty() ? nullptr : &events_.begin()->second;
}

const ScoreEvent* PendingEvents::last() const {
  return events_.empty() ? nullptr : &events_.rbegin()->second;
}

ScoreEvent* PendingEvents::first_after(const EventOrder& order) {
  auto it = events_.upper_bound(order);
  return it == events_.end() ? nullptr : &it->second;
}

PendingEvents::Node PendingEvents::extract(ScoreEvent* event) {
  count(*event, -1);
  return events_.extract(event->order);
}

std::vector<PendingEvents::Node> PendingEvents::extract_after(const EventOrder& order,
                                                              bool score_only) {
  std::vector<Node> nodes;
  if (score_only && score_events_ == 0) return nodes;
  for (auto it = events_.upper_bound(order); it != events_.end();) {
    auto at = it++;
    if (score_only && from_midi_file(at->second.kind)) continue;
    count(at->second, -1);
    nodes.push_back(events_.extract(at));
  }
  return nodes;
}

ScoreEvent* PendingEvents::reinsert(Node node) {
  EventOrder order = next_order(node.mapped().time);
  node.key() = order;
  node.mapped().order = order;
  auto result = events_.insert(std::move(node));
  count(result.position->second, 1);
  return &result.position->second;
}
