# Sets of op types and the compiler's op mask (restricted compartments).
zarn_module(zarn_opcode Opcode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Opcode.cpp
  SCRIPTS lib/Opcode.zm lib/Zozo.zm)
