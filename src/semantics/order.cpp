#include "semantics/order.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/run_state.h"
#include "frontend/diagnostics.h"
#include "frontend/tree.h"
#include "semantics/global.h"
#include "semantics/report.h"
#include "semantics/symbols.h"

namespace {

// "a runs before b" for every pair, kept transitively closed as constraints
// are added: adding a -> b gives every instrument that precedes a (and a
// itself) b and everything after b.  One bit row per instrument.
class Precedence {
 public:
  explicit Precedence(int n) : n_(n), words_((n + 63) / 64), bits_(size_t(n) * words_, 0) {}

  bool before(int a, int b) const { return row(a)[b / 64] >> (b % 64) & 1; }

  void add(int a, int b) {
    if (a == b || before(a, b)) return;
    std::vector<uint64_t> gained(row(b), row(b) + words_);
    gained[b / 64] |= uint64_t(1) << (b % 64);
    for (int x = 0; x < n_; ++x) {
      if (x != a && !before(x, a)) continue;
      uint64_t* r = row(x);
      for (int w = 0; w < words_; ++w) r[w] |= gained[w];
    }
  }

  bool has_loop() const {
    for (int i = 0; i < n_; ++i)
      if (before(i, i)) return true;
    return false;
  }

  template <class F>
  void for_each_after(int a, F f) const {
    const uint64_t* r = row(a);
    for (int w = 0; w < words_; ++w) {
      uint64_t bits = r[w];
      while (bits) {
        int bit = __builtin_ctzll(bits);
        bits &= bits - 1;
        f(w * 64 + bit);
      }
    }
  }

 private:
  uint64_t* row(int a) { return bits_.data() + size_t(a) * words_; }
  const uint64_t* row(int a) const { return bits_.data() + size_t(a) * words_; }

  int n_;
  int words_;
  std::vector<uint64_t> bits_;
};

}  // namespace

void order_instruments(RunState* rs) {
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
  if (g->symbols && g->symbols->find_instrument("startup")) {
    int s = index_of("startup");
    if (s >= 0)
      for (int i = 0; i < n; ++i)
        if (!prec.before(i, s)) prec.add(s, i);
  }

  // Sends: an instrument routed to a bus that some send of S's instrument
  // reads runs before that instrument.
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> fed_buses;
  for (SendDef* send : items(g->sends))
    for (NameList* b = send->buses; b && b->item; b = b->next)
      fed_buses[send->instrument ? send->instrument : ""].insert(b->item->name);
  std::unordered_map<std::string_view, std::vector<std::string_view>> routed_to;
  for (RouteDef* route : items(g->routes))
    for (NameList* r = route->instruments; r && r->item; r = r->next)
      routed_to[r->item->name].push_back(route->bus ? route->bus : "");
  for (SendDef* send : items(g->sends)) {
    int fx = index_of(send->instrument);
    if (fx < 0) continue;
    const auto& buses = fed_buses[send->instrument];
    for (int i = 0; i < n; ++i) {
      auto it = routed_to.find(instruments[i]->name ? instruments[i]->name : "");
      if (it == routed_to.end()) continue;
      bool feeds = false;
      for (std::string_view bus : it->second) feeds = feeds || buses.count(bus);
      if (feeds && !prec.before(fx, i)) prec.add(i, fx);
    }
  }

  // Each position goes to the first instrument in list order whose
  // predecessors are all placed.
  std::vector<int> pending(n, 0);
  for (int i = 0; i < n; ++i) prec.for_each_after(i, [&](int j) { ++pending[j]; });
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
    prec.for_each_after(i, [&](int j) {
      if (--pending[j] == 0) ready.push(j);
    });
  }
  // Instruments caught in a loop (already reported) follow in list order.
  for (int i = 0; i < n; ++i) {
    if (rs->instrument_order[i] >= 0) continue;
    rs->instrument_order[i] = static_cast<int>(by_position.size());
    by_position.push_back(i);
  }

  if (rs->verbose) {
    std::printf("Sequence of instruments:\n  ");
    for (int i : by_position) std::printf("%s ", instruments[i]->name);
    std::printf("\n\n");
  }
}
