# The fuzz targets' entry points linked with fuzz/replay_main.cpp in place of
# libFuzzer: replay_<target>, built in every tree (the sanitizer tree
# instruments them like the rest) and run by CTest over fuzz/seeds/<target>
# and fuzz/regress/<target> (the inputs of mended findings, which must stay
# mended).  Sources and link lists are those of the libFuzzer targets.
#   zarn_replay_target(<target> [CORE | STANDALONE] [SOURCES ...] [LIBS ...] [INCLUDES ...])
# CORE links the interpreter core; STANDALONE compiles without the
# interpreter's headers (trawk has headers of the same names).
set(ZARN_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
function(zarn_replay_target target)
  cmake_parse_arguments(R "CORE;STANDALONE" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(replay_${target} ${ZARN_FUZZ_DIR}/replay_main.cpp ${ZARN_FUZZ_DIR}/fuzz_${target}.cpp ${R_SOURCES})
  if(NOT R_STANDALONE)
    target_compile_options(replay_${target} PRIVATE "SHELL:-iquote ${CMAKE_SOURCE_DIR}/src" "SHELL:-iquote ${ZARN_GEN_DIR}")
  endif()
  target_include_directories(replay_${target} PRIVATE ${R_INCLUDES})
  target_link_libraries(replay_${target} PRIVATE ${R_LIBS})
  if(R_CORE)
    target_link_libraries(replay_${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zarncore>")
    set_target_properties(replay_${target} PROPERTIES ENABLE_EXPORTS ON)
  endif()
  set(regress)
  if(IS_DIRECTORY ${ZARN_FUZZ_DIR}/regress/${target})
    set(regress ${ZARN_FUZZ_DIR}/regress/${target})
  endif()
  add_test(NAME fuzz/replay/${target}
    COMMAND replay_${target} ${ZARN_FUZZ_DIR}/seeds/${target} ${regress})
  # Targets that load a module's script half find it in the build's tree.
  set_tests_properties(fuzz/replay/${target} PROPERTIES ENVIRONMENT "ZARN5LIB=${ZARN_BUILD_LIB}")
endfunction()

zarn_replay_target(compile CORE)
zarn_replay_target(pattern CORE)
zarn_replay_target(sprintf CORE)
zarn_replay_target(pack CORE)
zarn_replay_target(pagehash
  SOURCES ${CMAKE_SOURCE_DIR}/ext/Pagetie/sdbm/sdbm.cpp ${CMAKE_SOURCE_DIR}/ext/Pagetie/sdbm/pair.cpp
          ${CMAKE_SOURCE_DIR}/ext/Pagetie/sdbm/hash.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/ext/Pagetie)
zarn_replay_target(storable CORE SOURCES ${CMAKE_SOURCE_DIR}/dist/Storable/Storable.cpp ${CMAKE_SOURCE_DIR}/dist/Storable/image_file.cpp)
zarn_replay_target(encode CORE
  SOURCES ${ENCODE_DIR}/Encode.cpp ${ENCODE_DIR}/encode_utf8.cpp ${ENCODE_DIR}/encengine.cpp
          ${ENCODE_TABLES_CPP} ${ENCODE_DIR}/Unicode/Unicode.cpp
  INCLUDES ${ENCODE_DIR})
set(ZARN_ZLIB_DIR ${CMAKE_SOURCE_DIR}/dual/Compress-Raw-Zlib)
zarn_replay_target(inflate CORE
  SOURCES ${ZARN_ZLIB_DIR}/Zlib.cpp ${ZARN_ZLIB_DIR}/deflate.cpp ${ZARN_ZLIB_DIR}/inflate.cpp
          ${ZARN_ZLIB_DIR}/scan.cpp ${ZARN_ZLIB_DIR}/buffer_args.cpp
  LIBS ZLIB::ZLIB)
# trawk links nothing of zarn: its own sources, the grammar bison writes for
# the trawk target, and a thread for its large stack.
find_package(Threads REQUIRED)
set(ZARN_XLATE_DIR ${CMAKE_SOURCE_DIR}/xlate)
zarn_replay_target(trawk STANDALONE
  SOURCES ${ZARN_XLATE_DIR}/hash.cpp ${ZARN_XLATE_DIR}/str.cpp ${ZARN_XLATE_DIR}/util.cpp
          ${ZARN_XLATE_DIR}/walk.cpp ${ZARN_XLATE_DIR}/trawk.cpp ${CMAKE_BINARY_DIR}/xlate/grammar.cpp
  INCLUDES ${ZARN_XLATE_DIR} ${CMAKE_BINARY_DIR}/xlate
  LIBS Threads::Threads)
add_dependencies(replay_trawk trawk)
