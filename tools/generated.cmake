# Tables generated from data files in tools/.
#
# The generators run when CMake configures the build, so the generated headers
# exist before any target compiles (extension modules and tests include them
# too); editing a data file or its generator makes the next build configure
# again.  A generator rewrites only the files whose text changes.
#
# Sets:
#   ZARN_GENERATED_SOURCES        generated sources of the interpreter library
#   ZARN_GENERATED_OPFUNC_SOURCES Zarn_init_op_tables(), which fills ZN_check
#                                 and ZN_ppaddr; it names every run and check
#                                 function, so it joins the library once they
#                                 all exist

find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(zarn_generate script data)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/${script}
            ${CMAKE_SOURCE_DIR}/tools/${data} ${ZARN_GEN_DIR}
    RESULT_VARIABLE status
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tools/${script} failed:\n${errors}")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tools/${script} ${CMAKE_SOURCE_DIR}/tools/${data})
endfunction()

# Op types: opnames.h, pp_proto.h, optable.cpp, optable_funcs.cpp.
zarn_generate(gen_optable.py optable.txt)

# Specialised run functions: pp_special.h (its generator reads optable.txt
# through gen_optable.py, both configure dependencies above).
zarn_generate(gen_pp_special.py pp_special.txt)

# Pattern program nodes: regcomp_nodes.h, regcomp_nodes.cpp.
zarn_generate(gen_regnodes.py regnodes.txt)

# Keywords: keywords.h.
zarn_generate(gen_keywords.py keywords.txt)

set(ZARN_GENERATED_SOURCES
  ${ZARN_GEN_DIR}/keywords.h
  ${ZARN_GEN_DIR}/regcomp_nodes.cpp
  ${ZARN_GEN_DIR}/optable.cpp
  ${ZARN_GEN_DIR}/optable_funcs.cpp
  ${ZARN_GEN_DIR}/regcomp_nodes.h
  ${ZARN_GEN_DIR}/opnames.h
  ${ZARN_GEN_DIR}/pp_proto.h
  ${ZARN_GEN_DIR}/pp_special.h)
set(ZARN_GENERATED_OPFUNC_SOURCES
  ${ZARN_GEN_DIR}/optable_funcs.cpp)
