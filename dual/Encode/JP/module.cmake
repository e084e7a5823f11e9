# Encode::JP: compiled tables of Japanese character sets, registered with Encode.
encode_table_module(JP)
encode_table_module_test(JP)
