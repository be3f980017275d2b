// Running the orchestra through the user's preprocessor command ($SAOL_CPP).
//
// The orchestra's name never becomes part of the command text: the shell
// gets the template as its command and the name as its first argument,
//
//     /bin/sh -c '<template with %s as "$1">' sh <orchestra>
//
// so whatever the name holds (blanks, quotes, $(...)) stays one word and
// runs nothing, and quoting in the template cannot change that.
#pragma once

#include <string>
#include <string_view>

#include "ground/console.h"

// text as one word for /bin/sh: enclosed in single quotes, each single quote
// written as '\''.
std::string shell_quote(std::string_view text);

// The command text from the template: its first "%s" becomes a reference to
// the shell's first argument, quoted for where it stands ("$1" outside
// quotes, $1 inside double quotes, '"$1"' inside single quotes, so that
// templates such as cpp -P %s, cpp -P "%s" and cpp -P '%s' all pass the
// name as one word).  Everything else, other "%" sequences included, is
// kept as written; a template without "%s" is used unchanged.
std::string form_preprocessor_command(std::string_view command_template);

// The orchestra name handed to the command: with "./" in front when it
// starts with '-', so the command cannot take it for an option.
std::string preprocessor_argument(std::string_view orchestra_name);

// What runs, written as shell text: sh -c '<command>' sh '<argument>'.
std::string describe_preprocessor(const std::string& command, const std::string& argument);

// Runs /bin/sh -c command sh argument, its standard output going to
// output_path (created exclusively, soundfile/temp_files.h).  Returns true
// when the command ran and exited with status 0; otherwise prints why on
// the console's standard-output class and returns false.
bool run_preprocessor(const std::string& command, const std::string& argument,
                      const std::string& output_path, const Console& console);
