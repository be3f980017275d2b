#include "frontend/parser.h"

// Placeholder until the grammar lands: accepts any input.
int parse_orchestra() { return 0; }
