// Formatted compile-time reports for the semantic passes (printf-style
// wrappers around the diagnostics routines).
#pragma once

#include <string>

// The message formatted as printf would.
std::string format_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// report_error_at_line with a formatted message.
void error_at(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// report_error (no node line: the scanner's position) with a formatted message.
void error_here(const char* format, ...) __attribute__((format(printf, 1, 2)));
// report_warning with a formatted message (line 0: no line).
void warning_at(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Walks a tree list (List or NameList) from its head, stopping at the first
// node without an item.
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
