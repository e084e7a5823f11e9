# Encode::EBCDIC: compiled tables of EBCDIC code pages, registered with Encode.
encode_table_module(EBCDIC)
encode_table_module_test(EBCDIC)
