# Base64 and quoted-printable coding: MIME::Base64 and MIME::QuotedPrint in
# one shared object.
zarn_module(zarn_mime_base64 MIME::Base64
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Base64.cpp
  SCRIPTS lib/MIME/Base64.zm lib/MIME/QuotedPrint.zm)
