#include "semantics/semantics.h"

#include "engine/run_state.h"
#include "frontend/tree.h"
#include "semantics/global.h"

void run_semantic_passes() {
  RunState* rs = run_state;
  if (!rs->orchestra) rs->orchestra = new_orchestra();
  if (!rs->orchestra->global) rs->orchestra->global = new_global_block();
  check_orchestra(rs);
}
