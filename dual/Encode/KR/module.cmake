# Encode::KR: compiled tables of Korean character sets, registered with Encode.
encode_table_module(KR)
encode_table_module_test(KR)
