#include "semantics/order.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frontend/diagnostics.h"
#include "frontend/tree.h"
#include "ground/list_items.h"
#include "semantics/compilation.h"
#include "semantics/global.h"
#include "semantics/symbols.h"

namespace {

// "a runs before b" constraints, kept as they are added: one list of direct
// successors per instrument.  Whether a runs before b through a chain of
// constraints is found by a walk from a when it is asked, so memory and time
// grow with the constraints actually written, not with the square of the
// number of instruments.
class Precedence {
 public:
  explicit Precedence(int n) : after_(static_cast<size_t>(n)), mark_(static_cast<size_t>(n), 0) {}

  void add(int a, int b) {
    if (a != b) after_[static_cast<size_t>(a)].push_back(b);
  }

  // Marks every instrument that `from` runs before (not `from` itself unless
  // a loop leads back to it); marked(i) tells them until the next walk.
  void walk_after(int from) {
    ++stamp_;
    std::vector<int> stack;
    for (int j : after_[static_cast<size_t>(from)]) visit(j, stack);
    while (!stack.empty()) {
      int i = stack.back();
      stack.pop_back();
      for (int j : after_[static_cast<size_t>(i)]) visit(j, stack);
    }
  }
  bool marked(int i) const { return mark_[static_cast<size_t>(i)] == stamp_; }

  // The instruments that run before `to` (directly or through others).
  std::vector<char> all_before(int to) const {
    const size_t n = after_.size();
    std::vector<std::vector<int>> before(n);
    for (size_t a = 0; a < n; ++a)
      for (int b : after_[a]) before[static_cast<size_t>(b)].push_back(static_cast<int>(a));
    std::vector<char> found(n, 0);
    std::vector<int> stack(before[static_cast<size_t>(to)]);
    while (!stack.empty()) {
      int i = stack.back();
      stack.pop_back();
      if (found[static_cast<size_t>(i)]) continue;
      found[static_cast<size_t>(i)] = 1;
      for (int j : before[static_cast<size_t>(i)]) stack.push_back(j);
    }
    return found;
  }

  // Number of constraints naming each instrument as the later one.
  std::vector<int> predecessor_counts() const {
    std::vector<int> count(after_.size(), 0);
    for (const std::vector<int>& list : after_)
      for (int b : list) ++count[static_cast<size_t>(b)];
    return count;
  }

  // True when the constraints run in a circle somewhere.
  bool has_loop() const {
    std::vector<int> pending = predecessor_counts();
    std::vector<int> ready;
    for (size_t i = 0; i < pending.size(); ++i)
      if (pending[i] == 0) ready.push_back(static_cast<int>(i));
    size_t placed = 0;
    while (!ready.empty()) {
      int i = ready.back();
      ready.pop_back();
      ++placed;
      for (int j : after_[static_cast<size_t>(i)])
        if (--pending[static_cast<size_t>(j)] == 0) ready.push_back(j);
    }
    return placed < after_.size();
  }

  const std::vector<int>& direct_after(int a) const { return after_[static_cast<size_t>(a)]; }

 private:
  void visit(int j, std::vector<int>& stack) {
    if (mark_[static_cast<size_t>(j)] == stamp_) return;
    mark_[static_cast<size_t>(j)] = stamp_;
    stack.push_back(j);
  }

  std::vector<std::vector<int>> after_;  // direct successors of each instrument
  std::vector<unsigned> mark_;           // == stamp_: reached by the last walk
  unsigned stamp_ = 0;
};

}  // namespace

void order_instruments(Compilation* rs) {
  Orchestra* orc = rs->orchestra;
  GlobalBlock* g = orc->global;
  std::vector<InstrDecl*> instruments;
  for (InstrDecl* in : items(orc->instruments)) instruments.push_back(in);
  const int n = static_cast<int>(instruments.size());

  // Name -> index of the first instrument of that name.
  std::unordered_map<std::string_view, int> index;
  for (int i = 0; i < n; ++i) index.emplace(instruments[i]->name ? instruments[i]->name : "", i);
  auto index_of = [&](const char* name) {
    auto it = index.find(name ? name : "");
    return it == index.end() ? -1 : it->second;
  };

  Precedence prec(n);

  // Explicit sequences: each neighbouring pair, first before second.
  for (SequenceDef* seq : items(g->sequences)) {
    for (NameList* a = seq->instruments; a && a->item && a->next && a->next->item; a = a->next) {
      int ia = index_of(a->item->name), ib = index_of(a->next->item->name);
      if (ia >= 0 && ib >= 0) prec.add(ia, ib);
    }
  }
  if (prec.has_loop()) report_error("Explicit loop in 'sequence' instructions.");

  // startup runs before every instrument not already required before it.
  // Constraints leaving startup cannot make anything run before it, so the
  // instruments required before it are found once.
  if (g->symbols && g->symbols->find_instrument("startup")) {
    int s = index_of("startup");
    if (s >= 0) {
      const std::vector<char> before_startup = prec.all_before(s);
      for (int i = 0; i < n; ++i)
        if (!before_startup[static_cast<size_t>(i)]) prec.add(s, i);
    }
  }

  // Sends: an instrument routed to a bus that some send of S's instrument
  // reads runs before that instrument.  Routed instruments are found by bus
  // name, then visited in list order.
  std::unordered_map<std::string_view, std::vector<int>> routed_to_bus;
  for (RouteDef* route : items(g->routes))
    for (NameList* r = route->instruments; r && r->item; r = r->next)
      if (int i = index_of(r->item->name); i >= 0)
        routed_to_bus[route->bus ? route->bus : ""].push_back(i);
  std::unordered_map<std::string_view, std::vector<int>> feeders;  // by effect name
  for (SendDef* send : items(g->sends)) {
    std::vector<int>& list = feeders[send->instrument ? send->instrument : ""];
    for (NameList* b = send->buses; b && b->item; b = b->next) {
      auto it = routed_to_bus.find(b->item->name);
      if (it != routed_to_bus.end()) list.insert(list.end(), it->second.begin(), it->second.end());
    }
  }
  for (auto& [name, list] : feeders) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  // Adding "i before fx" for an i that fx does not precede gives fx no new
  // successors, so one walk from fx answers for all of one send's feeders.
  for (SendDef* send : items(g->sends)) {
    int fx = index_of(send->instrument);
    if (fx < 0) continue;
    const std::vector<int>& list = feeders[send->instrument ? send->instrument : ""];
    if (list.empty()) continue;
    prec.walk_after(fx);
    for (int i : list)
      if (!prec.marked(i)) prec.add(i, fx);
  }

  // Each position goes to the first instrument in list order whose
  // predecessors are all placed.
  std::vector<int> pending = prec.predecessor_counts();
  std::priority_queue<int, std::vector<int>, std::greater<int>> ready;
  for (int i = 0; i < n; ++i)
    if (pending[i] == 0) ready.push(i);
  rs->instrument_order.assign(n, -1);
  std::vector<int> by_position;
  by_position.reserve(n);
  while (!ready.empty()) {
    int i = ready.top();
    ready.pop();
    rs->instrument_order[i] = static_cast<int>(by_position.size());
    by_position.push_back(i);
    for (int j : prec.direct_after(i))
      if (--pending[static_cast<size_t>(j)] == 0) ready.push(j);
  }
  // Instruments caught in a loop (already reported) follow in list order.
  for (int i = 0; i < n; ++i) {
    if (rs->instrument_order[i] >= 0) continue;
    rs->instrument_order[i] = static_cast<int>(by_position.size());
    by_position.push_back(i);
  }

  if (rs->verbose) {
    rs->console.print("Sequence of instruments:\n  ");
    for (int i : by_position) rs->console.print("%s ", instruments[i]->name);
    rs->console.print("\n\n");
  }
}
