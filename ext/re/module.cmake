# The re module: the pattern engine built a second time with its trace
# output on, and the pragma that installs it for a lexical scope.
file(GLOB ZARN_RE_ENGINE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/regex/regcomp*.cpp
  ${CMAKE_SOURCE_DIR}/src/regex/regexec*.cpp
  ${CMAKE_SOURCE_DIR}/src/regex/regtrace*.cpp)
zarn_module(zarn_re re
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/re.cpp ${ZARN_RE_ENGINE_SOURCES}
  SCRIPTS lib/re.zm)
# The engine sources are core files built with tracing on.  Everything the
# module defines stays inside it (hidden) except its boot function, so the
# traced copy never takes the place of the interpreter's built-in engine.
target_compile_definitions(zarn_re PRIVATE ZARN_CORE ZARN_RE_TRACE)
target_compile_options(zarn_re PRIVATE -fvisibility=hidden)
