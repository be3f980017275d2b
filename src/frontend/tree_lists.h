// Template definitions of the generic list operations and of tree_record,
// declared in tree.h.
#pragma once

#include <utility>

#include "ground/report.h"

template <class T, class... Args>
T* tree_record(SyntaxTree& tree, const char* failure, Args&&... args) {
  T* p = tree.arena().make<T>(std::forward<Args>(args)...);
  if (!p) internal_error(failure);
  return p;
}

// The last node of a list, found from the head's record of the last append.
template <class Node>
Node* list_end(Node* head) {
  Node* node = head->last ? head->last : head;
  while (node->next) node = node->next;
  return node;
}

template <class T>
List<T>* new_list(SyntaxTree& t, T* item) {
  auto* head = tree_record<List<T>>(t, "malloc() failure in name()\n");
  head->item = item;
  return head;
}

template <class T>
void append_list(SyntaxTree& t, List<T>* head, T* item) {
  List<T>* node = list_end(head);
  node->next = tree_record<List<T>>(t, "malloc() failure in name()\n");
  node->next->item = item;
  head->last = node->next;
}

template <class T>
void add_list(SyntaxTree& t, List<T>* head, T* item) {
  if (!head->item) {
    head->item = item;
    return;
  }
  append_list(t, head, item);
}
