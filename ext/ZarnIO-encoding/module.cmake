# The encoding layer: :encoding(NAME) converts between the bytes of the
# layer below and text, through the Encode module's encoding objects.
zarn_module(zarn_zarnio_encoding ZarnIO::encoding
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoding.cpp
  SCRIPTS lib/ZarnIO/encoding.zm)
