# zlib's deflate and inflate streams, checksums and constants.
find_package(ZLIB REQUIRED)
zarn_module(zarn_compress_raw_zlib Compress::Raw::Zlib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Zlib.cpp ${CMAKE_CURRENT_LIST_DIR}/deflate.cpp
          ${CMAKE_CURRENT_LIST_DIR}/inflate.cpp ${CMAKE_CURRENT_LIST_DIR}/scan.cpp
          ${CMAKE_CURRENT_LIST_DIR}/buffer_args.cpp
  LIBS ZLIB::ZLIB
  SCRIPTS lib/Compress/Raw/Zlib.zm)
