# Runs byacc over the orchestra grammar and writes the parse tables as one
# C++ include file.  Called at build time by the custom command in
# CMakeLists.txt with BYACC, GRAMMAR, OUT_DIR and OUTPUT set.
#
# The grammar has exactly one intended shift/reduce conflict: `table` with an
# identifier as lookahead is shifted (start of a table declaration with a
# generator) instead of being reduced to a type name by rule 193.  Any other
# diagnostic from byacc fails the build, because the rule actions in
# parser.cpp depend on the tables being exactly this grammar's.

set(prefix ${OUT_DIR}/orchestra)
execute_process(
  COMMAND ${BYACC} -r -t -v -l -b ${prefix} ${GRAMMAR}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
string(STRIP "${out}${err}" report)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "byacc failed on ${GRAMMAR}:\n${report}")
endif()
# byacc names itself as invoked (e.g. /usr/bin/byacc: ...).
if(NOT report MATCHES "^[^\n]*byacc: 1 shift/reduce conflict\\.$")
  message(FATAL_ERROR "byacc's report on ${GRAMMAR} is not the expected single "
                      "shift/reduce conflict:\n${report}\nSee ${prefix}.output.")
endif()
file(READ ${prefix}.output description)
if(NOT description MATCHES "shift/reduce conflict \\(shift [0-9]+, reduce 193\\) on IDENT")
  message(FATAL_ERROR "the shift/reduce conflict of ${GRAMMAR} is not the expected one "
                      "(reduce by rule 193 on IDENT); see ${prefix}.output.")
endif()

# The constants the engine needs are defines of the code file; the tables
# file holds the arrays themselves (and yyname/yyrule for the trace).
file(READ ${prefix}.code.c code)
set(constants "")
foreach(name YYFINAL YYTABLESIZE YYMAXTOKEN YYERRCODE)
  if(NOT code MATCHES "#define ${name} +([0-9]+)")
    message(FATAL_ERROR "${name} not found in ${prefix}.code.c")
  endif()
  string(APPEND constants "constexpr int ${name} = ${CMAKE_MATCH_1};\n")
endforeach()
file(READ ${prefix}.tab.c arrays)

# A named constant for every rule, made from its text: "lhs : a B c" gives
# lhs__a_B_c, "lhs :" gives lhs__empty ($accept loses its $); the value is
# the rule's number in the tables.
string(REGEX MATCH "yyrule\\[\\] = {[^}]*}" rule_block "${arrays}")
string(REGEX MATCHALL "\"[^\"]*\"" rule_texts "${rule_block}")
set(rule_names "namespace rule {\nenum : int {\n")
set(number 0)
foreach(text IN LISTS rule_texts)
  string(REGEX REPLACE "^\"\\$?([A-Za-z_]+) :(.*)\"$" "\\1" lhs "${text}")
  string(REGEX REPLACE "^\"\\$?([A-Za-z_]+) :(.*)\"$" "\\2" rhs "${text}")
  string(STRIP "${rhs}" rhs)
  if(rhs STREQUAL "")
    set(rhs "empty")
  endif()
  string(REPLACE " " "_" rhs "${rhs}")
  string(APPEND rule_names "  ${lhs}__${rhs} = ${number},\n")
  math(EXPR number "${number} + 1")
endforeach()
string(APPEND rule_names "};\n}  // namespace rule\n")
file(WRITE ${OUTPUT}.tmp
     "// Generated from ${GRAMMAR} by byacc; do not edit.\n${constants}${arrays}${rule_names}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
