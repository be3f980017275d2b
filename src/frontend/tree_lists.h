// Template definitions of the generic list operations declared in tree.h.
#pragma once

#include <new>

#include "ground/report.h"

// The last node of a list, found from the head's record of the last append.
template <class Node>
Node* list_end(Node* head) {
  Node* node = head->last ? head->last : head;
  while (node->next) node = node->next;
  return node;
}

template <class T>
List<T>* new_list(T* item) {
  auto* head = new (std::nothrow) List<T>;
  if (!head) internal_error("malloc() failure in name()\n");
  head->item = item;
  return head;
}

template <class T>
void append_list(List<T>* head, T* item) {
  List<T>* node = list_end(head);
  node->next = new (std::nothrow) List<T>;
  if (!node->next) internal_error("malloc() failure in name()\n");
  node->next->item = item;
  head->last = node->next;
}

template <class T>
void add_list(List<T>* head, T* item) {
  if (!head->item) {
    head->item = item;
    return;
  }
  append_list(head, item);
}
