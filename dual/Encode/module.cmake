# Encode: character-set conversion through compiled tables, the UTF-8 codec
# and the UTF8-flag utilities; Encode::Unicode: UTF-16 and UTF-32.
# The module's own tables (ascii, ascii-ctrl, iso-8859-1, null) are compiled
# from tables/*.map by tools/gen_encode_tables.py when CMake configures.
set(ENCODE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ENCODE_MAPS ${ENCODE_DIR}/tables/ascii.map ${ENCODE_DIR}/tables/ascii-ctrl.map
                ${ENCODE_DIR}/tables/iso-8859-1.map ${ENCODE_DIR}/tables/null.map)
set(ENCODE_TABLES_CPP ${ZARN_GEN_DIR}/encode/encode_tables.cpp)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_encode_tables.py
          --out ${ENCODE_TABLES_CPP} --prefix encode --expect-output-size 512 ${ENCODE_MAPS}
  RESULT_VARIABLE encode_status
  ERROR_VARIABLE encode_errors)
if(NOT encode_status EQUAL 0)
  message(FATAL_ERROR "tools/gen_encode_tables.py failed:\n${encode_errors}")
endif()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tools/gen_encode_tables.py ${ENCODE_MAPS})

zarn_module(zarn_encode Encode
  SOURCES ${ENCODE_DIR}/Encode.cpp ${ENCODE_DIR}/encode_utf8.cpp ${ENCODE_DIR}/encengine.cpp
          ${ENCODE_TABLES_CPP}
  SCRIPTS lib/Encode.zm lib/Encode/Alias.zm lib/Encode/MIME/Name.zm)
target_include_directories(zarn_encode PRIVATE ${ENCODE_DIR})

zarn_module(zarn_encode_unicode Encode::Unicode
  SOURCES ${ENCODE_DIR}/Unicode/Unicode.cpp
  SCRIPTS lib/Encode/Unicode.zm)

# The table compiler against python3's codecs.
add_test(NAME encode/table_compiler
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/t/Encode/table_compiler.py ${CMAKE_SOURCE_DIR}/tools)

# The encoding-table modules, one directory each.
include(${ENCODE_DIR}/table_module.cmake)
foreach(part Byte JP EBCDIC Symbol CN KR TW)
  include(${ENCODE_DIR}/${part}/module.cmake)
endforeach()
