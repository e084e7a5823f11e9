# Encode::Byte: compiled tables of single-byte code pages, registered with Encode.
encode_table_module(Byte)
encode_table_module_test(Byte)
