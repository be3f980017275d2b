// The orchestra parser: drives the grammar tables over the scanner's tokens,
// builds the syntax tree into run_state->orchestra and reports syntax errors.
#pragma once

// Parses the whole orchestra; returns 0 when the parse was accepted.
int parse_orchestra();
