# The parser tables of the grammar.
#
# tools/gen_grammar.py runs bison on tools/grammar.y and writes the packed
# LALR(1) tables into ${ZARN_GEN_DIR}/grammar_tables.h, which src/compile/zarny.cpp
# (the parser) and the unit tests include.  Like the other generators it runs
# when CMake configures, so the header exists before anything compiles;
# editing the grammar or the generator makes the next build configure again.
#
# A build step (the target grammar_actions) checks that every rule of the
# grammar has its action in src/compile/zarny_actions.cpp; the interpreter
# depends on it, so a rule without an action fails the build.
#
# Appends to:
#   ZARN_GENERATED_SOURCES   the generated header

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(ZARN_BISON bison REQUIRED)

execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_grammar.py
          ${ZARN_BISON} ${CMAKE_SOURCE_DIR}/tools/grammar.y ${ZARN_GEN_DIR}
  RESULT_VARIABLE zarn_grammar_status
  ERROR_VARIABLE zarn_grammar_errors)
if(NOT zarn_grammar_status EQUAL 0)
  message(FATAL_ERROR "tools/gen_grammar.py failed:\n${zarn_grammar_errors}")
endif()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tools/gen_grammar.py ${CMAKE_SOURCE_DIR}/tools/grammar.y)

list(APPEND ZARN_GENERATED_SOURCES ${ZARN_GEN_DIR}/grammar_tables.h)

set(ZARN_GRAMMAR_ACTIONS_STAMP ${ZARN_GEN_DIR}/grammar_actions.checked)
add_custom_command(
  OUTPUT ${ZARN_GRAMMAR_ACTIONS_STAMP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_grammar.py --check-actions
          ${ZARN_BISON} ${CMAKE_SOURCE_DIR}/tools/grammar.y
          ${CMAKE_SOURCE_DIR}/src/compile/zarny_actions.cpp ${ZARN_GRAMMAR_ACTIONS_STAMP}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_grammar.py ${CMAKE_SOURCE_DIR}/tools/grammar.y
          ${CMAKE_SOURCE_DIR}/src/compile/zarny_actions.cpp
  COMMENT "Checking that every grammar rule has an action"
  VERBATIM)
add_custom_target(grammar_actions DEPENDS ${ZARN_GRAMMAR_ACTIONS_STAMP})
