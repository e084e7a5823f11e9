# bzip2's compression and decompression streams.  The buffer arguments are
# the source the zlib binding shares.
find_package(BZip2 REQUIRED)
zarn_module(zarn_compress_raw_bzip2 Compress::Raw::Bzip2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Bzip2.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../Compress-Raw-Zlib/buffer_args.cpp
  LIBS BZip2::BZip2
  SCRIPTS lib/Compress/Raw/Bzip2.zm)
target_include_directories(zarn_compress_raw_bzip2 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../Compress-Raw-Zlib)
