# Encode::CN: compiled tables of simplified Chinese character sets, registered with Encode.
encode_table_module(CN)
encode_table_module_test(CN)
