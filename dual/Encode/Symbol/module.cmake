# Encode::Symbol: compiled tables of symbol and dingbat sets, registered with Encode.
encode_table_module(Symbol)
encode_table_module_test(Symbol)
