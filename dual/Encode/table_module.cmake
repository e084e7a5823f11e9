# encode_table_module(PART): builds the encoding-table module Encode::PART
# from dual/Encode/PART.  Its mapping files are written at configure time by
# tools/gen_encode_maps.py from this machine's converters (python3 codecs,
# the C library's iconv and charmaps, ICU's uconv) and compiled into page
# networks by tools/gen_encode_tables.py; nothing of the tables is kept in
# the source tree.
function(encode_table_module part)
  string(TOLOWER ${part} lower)
  set(dir ${CMAKE_SOURCE_DIR}/dual/Encode/${part})
  set(gen ${ZARN_GEN_DIR}/encode/${part})
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_encode_maps.py
            --module ${part} --outdir ${gen}/maps --list ${gen}/maps.list
    RESULT_VARIABLE status ERROR_VARIABLE notes)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tools/gen_encode_maps.py --module ${part} failed:\n${notes}")
  endif()
  if(notes)
    message(STATUS "Encode::${part}:\n${notes}")
  endif()
  file(STRINGS ${gen}/maps.list maps)
  set(tables_cpp ${gen}/tables.cpp)
  if(maps)
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_encode_tables.py
              --out ${tables_cpp} --prefix encode_${lower} ${maps}
      RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "tools/gen_encode_tables.py for Encode::${part} failed:\n${errors}")
    endif()
  else()
    # No converter for any of its tables: the module registers nothing.
    file(WRITE ${tables_cpp}.new "#include \"encode.h\"\nextern \"C\" {\nextern const encode_table* const encode_${lower}_tables[] = {nullptr};\n}\n")
    file(COPY_FILE ${tables_cpp}.new ${tables_cpp} ONLY_IF_DIFFERENT)
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tools/gen_encode_maps.py ${CMAKE_SOURCE_DIR}/tools/gen_encode_tables.py)
  zarn_module(zarn_encode_${lower} Encode::${part}
    SOURCES ${dir}/${part}.cpp ${tables_cpp}
    SCRIPTS lib/Encode/${part}.zm)
  target_include_directories(zarn_encode_${lower} PRIVATE ${CMAKE_SOURCE_DIR}/dual/Encode)
  set_source_files_properties(${tables_cpp} PROPERTIES COMPILE_OPTIONS "-O0;-g0")
endfunction()

# Every table of a module against the converter it came from.
function(encode_table_module_test part)
  add_test(NAME encode/tables_${part}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/t/Encode/tables_roundtrip.py
            $<TARGET_FILE:zarn> ${ZARN_BUILD_LIB} ${CMAKE_SOURCE_DIR}/tools ${part})
endfunction()
