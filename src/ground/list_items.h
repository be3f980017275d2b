// Range-for over the singly linked lists of the syntax tree (any node type
// with `item` and `next`): walks from the head, stopping at the first node
// without an item.
#pragma once

template <class Node>
struct ListItems {
  Node* node;
  struct iterator {
    Node* n;
    auto operator*() const { return n->item; }
    iterator& operator++() {
      n = n->next;
      if (n && !n->item) n = nullptr;
      return *this;
    }
    bool operator!=(const iterator& o) const { return n != o.n; }
  };
  iterator begin() const { return {node && node->item ? node : nullptr}; }
  iterator end() const { return {nullptr}; }
};
template <class Node>
ListItems<Node> items(Node* head) {
  return {head};
}
