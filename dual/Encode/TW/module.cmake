# Encode::TW: compiled tables of traditional Chinese character sets, registered with Encode.
encode_table_module(TW)
encode_table_module_test(TW)
