# The re module: the pattern engine built a second time with its trace
# output on, and the pragma that installs it for a lexical scope.
file(GLOB ZARN_RE_ENGINE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/regex/regcomp*.cpp
  ${CMAKE_SOURCE_DIR}/src/regex/regexec*.cpp
  ${CMAKE_SOURCE_DIR}/src/regex/regtrace*.cpp)
# The table of the subjects whose text a match did not copy is one for the
# whole process: the interpreter's own, which also forgets a pattern when it
# is freed.  A second copy in the module would not see those notes.
list(REMOVE_ITEM ZARN_RE_ENGINE_SOURCES ${CMAKE_SOURCE_DIR}/src/regex/regexec_sidetable.cpp)
zarn_module(zarn_re re
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/re.cpp ${ZARN_RE_ENGINE_SOURCES}
  SCRIPTS lib/re.zm)
# The engine sources are core files built with tracing on.  Everything the
# module defines stays inside it (hidden) except its boot function, so the
# traced copy never takes the place of the interpreter's built-in engine.
target_compile_definitions(zarn_re PRIVATE ZARN_CORE ZARN_RE_TRACE)
target_compile_options(zarn_re PRIVATE -fvisibility=hidden)
