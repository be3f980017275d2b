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

// "a runs before b" for every pair, kept transitively closed as constraints
// are added: adding a -> b makes every instrument that precedes a (and a
// itself) precede b and everything after b.  Each instrument has a bit row
// of its successors and a bit column of its predecessors, so one addition
// costs time in proportion to the pairs it touches, not to n squared.
class Precedence {
 public:
  explicit Precedence(int n)
      : n_(n), words_((n + 63) / 64), after_(size_t(n) * words_, 0), before_(after_) {}

  bool before(int a, int b) const { return test(after_, a, b); }

  void add(int a, int b) {
    if (a == b || before(a, b)) return;
    std::vector<uint64_t> preds(row(before_, a), row(before_, a) + words_);
    set(preds.data(), a);
    std::vector<uint64_t> succs(row(after_, b), row(after_, b) + words_);
    set(succs.data(), b);
    for_each_bit(preds.data(), [&](int x) { merge(row(after_, x), succs.data()); });
    for_each_bit(succs.data(), [&](int y) { merge(row(before_, y), preds.data()); });
  }

  bool has_loop() const {
    for (int i = 0; i < n_; ++i)
      if (before(i, i)) return true;
    return false;
  }

  template <class F>
  void for_each_after(int a, F f) const {
    for_each_bit(row(after_, a), f);
  }

 private:
  uint64_t* row(std::vector<uint64_t>& m, int a) { return m.data() + size_t(a) * words_; }
  const uint64_t* row(const std::vector<uint64_t>& m, int a) const {
    return m.data() + size_t(a) * words_;
  }
  bool test(const std::vector<uint64_t>& m, int a, int b) const {
    return row(m, a)[b / 64] >> (b % 64) & 1;
  }
  static void set(uint64_t* bits, int i) { bits[i / 64] |= uint64_t(1) << (i % 64); }
  void merge(uint64_t* into, const uint64_t* from) const {
    for (int w = 0; w < words_; ++w) into[w] |= from[w];
  }
  template <class F>
  void for_each_bit(const uint64_t* bits, F f) const {
    for (int w = 0; w < words_; ++w) {
      uint64_t word = bits[w];
      while (word) {
        int bit = __builtin_ctzll(word);
        word &= word - 1;
        f(w * 64 + bit);
      }
    }
  }

  int n_;
  int words_;
  std::vector<uint64_t> after_;   // row a: the instruments a precedes
  std::vector<uint64_t> before_;  // row b: the instruments preceding b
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
  if (g->symbols && g->symbols->find_instrument("startup")) {
    int s = index_of("startup");
    if (s >= 0)
      for (int i = 0; i < n; ++i)
        if (!prec.before(i, s)) prec.add(s, i);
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
  for (SendDef* send : items(g->sends)) {
    int fx = index_of(send->instrument);
    if (fx < 0) continue;
    for (int i : feeders[send->instrument])
      if (!prec.before(fx, i)) prec.add(i, fx);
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
