// Running the orchestra through the user's preprocessor command ($SAOL_CPP).
#pragma once

#include <string>
#include <string_view>

#include "ground/console.h"

// text as one word for /bin/sh: enclosed in single quotes, each single quote
// written as '\''.
std::string shell_quote(std::string_view text);

// The command from the template: its first "%s" is replaced by the quoted
// orchestra name (with "./" in front when it starts with '-', so the command
// cannot take it for an option); everything else, other "%" sequences
// included, is kept as written.  A template without "%s" is used unchanged.
std::string form_preprocessor_command(std::string_view command_template,
                                      std::string_view orchestra_name);

// Runs command with /bin/sh -c, its standard output going to output_path
// (opened without following a symbolic link).  Returns true when the command
// ran and exited with status 0; otherwise prints why on the console's
// standard-output class and returns false.
bool run_preprocessor(const std::string& command, const std::string& output_path,
                      const Console& console);
