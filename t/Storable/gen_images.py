#!/usr/bin/env python3
"""Builds the reference images of images.txt byte by byte with struct, from
the record layouts of the image format, independently of the writer.

Each line of images.txt is "name<TAB>hex".  Names ending in ".nat" are
native memory images (this machine: little-endian, byte-order string
"12345678"), ".net" network memory images; other names are what the line's
comment in the tests says (file images, old layouts, malformed images).

Run: python3 gen_images.py > images.txt
     python3 gen_images.py --seeds ../../fuzz/seeds/storable   (the fuzz seeds:
     every memory image, one file each)
"""
import os
import struct
import sys

NAT_BODY = bytes([4, 7, 8]) + b"12345678" + bytes([4, 8, 8, 8])
NET_BODY = bytes([5, 7])


class Mode:
    def __init__(self, net):
        self.net = net

    def i4(self, v):
        return struct.pack(">i" if self.net else "<i", v)

    def header(self):
        return NET_BODY if self.net else NAT_BODY


def b(*xs):
    return bytes(xs)


def short_str(s, t=10):
    return b(t, len(s)) + s


def long_str(m, s, t=1):
    return b(t) + m.i4(len(s)) + s


def integer(m, v):
    """A number as the writer stores it: small, native, or decimal text."""
    if -128 <= v <= 127:
        return b(8, v + 128)
    if m.net:
        return short_str(str(v).encode())
    return b(6) + struct.pack("<q", v)


def array(m, *items):
    return b(2) + m.i4(len(items)) + b"".join(items)


def hash_(m, *pairs):
    out = b(3) + m.i4(len(pairs))
    for key, val in pairs:
        out += val + m.i4(len(key)) + key
    return out


def flagged_hash(m, hflags, *entries):
    out = b(25, hflags) + m.i4(len(entries))
    for key, kflags, val in entries:
        out += val + b(kflags) + m.i4(len(key)) + key
    return out


def bless_name(m, name):
    if len(name) <= 127:
        return b(17, len(name)) + name
    return b(17, 0x80) + m.i4(len(name)) + name


def ref(x):
    return b(4) + x


def writer_cases(m):
    """Values of the writer table (t/Storable/writer.zs builds the same)."""
    a255 = b"a" * 255
    a256 = b"a" * 256
    u255 = "\u0100".encode("utf-8") * 127 + b"a"
    u256 = "\u0100".encode("utf-8") * 128
    hook_self = 2  # [obj]: array 0, reference 1, the object 2
    cases = {
        "undef": b(5),
        "int_m129": integer(m, -129),
        "int_m128": integer(m, -128),
        "int_127": integer(m, 127),
        "int_128": integer(m, 128),
        "int_big": integer(m, 1 << 40),
        "int_min": integer(m, -(1 << 63)),
        "nv_3_0": integer(m, 3),
        "nv_3_5": short_str(b"3.5") if m.net else b(7) + struct.pack("<d", 3.5),
        "nv_m0_25": short_str(b"-0.25") if m.net else b(7) + struct.pack("<d", -0.25),
        "uv_max": short_str(b"18446744073709551615"),
        "str_empty": short_str(b""),
        "str_255": short_str(a255),
        "str_256": long_str(m, a256),
        "utf8_255": short_str(u255, 23),
        "utf8_256": long_str(m, u256, 24),
        "string_and_number": short_str(b"12abc"),
        "array_mixed": array(m, b(8, 129), short_str(b"ab"), b(5)),
        "array_undefs": array(m, b(5), b(5)),
        "array_gap": array(m, b(14), b(14), b(8, 129)),
        "array_empty": array(m),
        "bless_twice": array(m, ref(bless_name(m, b"Foo") + array(m)),
                             ref(b(18, 0) + array(m))),
        "class_127": bless_name(m, b"A" * 127) + array(m),
        "class_128": bless_name(m, b"A" * 128) + array(m),
        "class_200": bless_name(m, b"A" * 200) + array(m),
        "cycle": array(m, ref(b(0) + m.i4(0))),
        "shared": array(m, ref(array(m)), ref(b(0) + m.i4(2))),
        "canonical": hash_(m, (b"a", b(8, 130)), (b"b", b(8, 129)), (b"c", b(8, 131))),
        "hash_empty": hash_(m),
        "restricted": flagged_hash(m, 1, (b"a", 0, b(8, 129)), (b"b", 0x10, b(14))),
        "locked": flagged_hash(m, 1, (b"a", 0x04, b(8, 129)), (b"b", 0x04, b(8, 130))),
        "restricted_empty": flagged_hash(m, 1),
        "utf8_key": flagged_hash(m, 0, ("\u0100".encode("utf-8"), 0x01, b(8, 129))),
        "wasutf8_key": flagged_hash(m, 0, (b"\xe9", 0x02, b(8, 129))),
        "weak": array(m, ref(array(m, b(8, 129))), b(27) + b(0) + m.i4(2)),
        "overloaded": array(m, b(20) + bless_name(m, b"Ov") + hash_(m)),
        "weak_overloaded": array(m, b(20) + bless_name(m, b"Ov") + hash_(m), b(28) + b(0) + m.i4(2)),
        "tied_hash": b(12) + ref(bless_name(m, b"TH") + array(m)),
        "tied_array": b(11) + ref(bless_name(m, b"TA") + array(m)),
        "tied_scalar": b(13) + ref(bless_name(m, b"TS") + array(m)),
        "tied_element_key": b(21) + ref(bless_name(m, b"TH") + array(m)) + short_str(b"k"),
        "tied_element_index": b(22) + ref(bless_name(m, b"TA") + array(m)) + m.i4(3),
        "hook_twice": array(m, ref(b(19, 2, 2) + b"Hk" + b(1) + b"x"),
                            ref(b(19, 0x22, 0, 1) + b"x")),
        "hook_255": array(m, ref(b(19, 0x82, 2) + b"Hk" + b(0) + b(255) +
                                 m.i4(hook_self) * 255)),
        "hook_256": array(m, ref(b(19, 0x92, 2) + b"Hk" + b(0) + m.i4(256) +
                                 m.i4(hook_self) * 256)),
        # freeze returns a string and a reference to a new array [7]: one
        # sub-object record before the class name.
        "hook_subobject": array(m, ref(b(19, 0x42) + array(m, b(8, 135)) +
                                       b(0x82, 2) + b"Hs" + b(2) + b"ok" + b(1) + m.i4(3))),
    }
    return cases


def old_native_tag(n):
    return struct.pack("<q", n)


def old_net_tag(n):
    return struct.pack(">i", n)


def reader_cases():
    n = Mode(True)
    nat = Mode(False)
    c = {}
    # Records read by the reader; network memory images unless named .nat.
    c["netint"] = NET_BODY + b(9, 0xFF, 0xFF, 0xFF, 0xFE)
    c["netint_big"] = NET_BODY + b(9) + struct.pack(">i", 2147483647)
    c["native_int"] = NAT_BODY + b(6) + struct.pack("<q", -5000000000)
    c["native_double"] = NAT_BODY + b(7) + struct.pack("<d", 1.5e300)
    c["yes_no"] = NET_BODY + array(n, b(15), b(16))
    c["immortal_in_array"] = NET_BODY + array(n, b(14), b(8, 129))
    c["backref_forward"] = NET_BODY + array(n, b(0) + n.i4(5))
    c["backref_negative"] = NET_BODY + array(n, b(0) + n.i4(-1))
    c["backref_self"] = NET_BODY + array(n, b(0) + n.i4(0))
    c["restricted"] = NET_BODY + flagged_hash(n, 1, (b"a", 0x04, b(8, 129)), (b"b", 0x10, b(14)))
    c["restricted_empty"] = NET_BODY + flagged_hash(n, 1)
    c["key_is_value"] = NET_BODY + b(25, 0) + n.i4(1) + b(8, 129) + b(8) + short_str(b"kv")
    c["code_short"] = NET_BODY + b(26) + short_str(b"{ 6 * 7 }")
    c["code_long"] = NET_BODY + b(26) + long_str(n, b"{ '" + b"z" * 300 + b"' }")
    c["code_bad_type"] = NET_BODY + b(26) + b(8, 129)
    c["code_not_sub"] = NET_BODY + b(26) + short_str(b"")
    c["overloaded"] = NET_BODY + array(n, b(20) + bless_name(n, b"Ov") + hash_(n))
    c["overloaded_weak"] = NET_BODY + array(n, ref(bless_name(n, b"Ov") + hash_(n)),
                                            b(28) + b(0) + n.i4(2))
    c["overloaded_unblessed"] = NET_BODY + array(n, b(20) + hash_(n))
    c["overloaded_no_overload"] = NET_BODY + array(n, b(20) + bless_name(n, b"NoOverload") + hash_(n))
    c["overloaded_root"] = NET_BODY + bless_name(n, b"Ov") + hash_(n)
    c["future_minor"] = b(5, 8, 5)
    c["future_type"] = b(5, 8, 29)
    c["type_29"] = b(5, 7, 29)
    c["major_3"] = b(7, 7, 5)
    c["byteorder"] = b(4, 7, 8) + b"87654321" + b(4, 8, 8, 8, 5)
    c["intsize"] = b(4, 7, 8) + b"12345678" + b(2, 8, 8, 8, 5)
    c["longsize"] = b(4, 7, 8) + b"12345678" + b(4, 4, 8, 8, 5)
    c["ptrsize"] = b(4, 7, 8) + b"12345678" + b(4, 8, 4, 8, 5)
    c["doublesize"] = b(4, 7, 8) + b"12345678" + b(4, 8, 8, 16, 5)
    c["minor1_no_double"] = b(4, 1, 8) + b"12345678" + b(4, 8, 8) + b(8, 129)
    c["smallest"] = b(5, 7, 5)
    c["tied_key"] = NET_BODY + b(21) + ref(bless_name(n, b"TH") + array(n)) + short_str(b"k")
    c["tied_idx"] = NET_BODY + b(22) + ref(bless_name(n, b"TA") + array(n)) + n.i4(3)
    # Hook records.
    c["attach_shared"] = NET_BODY + array(n, ref(b(19, 2, 2) + b"At" + b(3) + b"abc"),
                                          ref(b(0) + n.i4(2)))
    c["attach_with_list"] = NET_BODY + array(n, b(8, 129), ref(b(19, 0x82, 2) + b"At" + b(3) + b"abc" +
                                                              b(1) + n.i4(1)))
    c["thaw_late"] = NET_BODY + (b(19, 2, 8) + b"LateThaw" + b(2) + b"hi")
    c["thaw_missing"] = NET_BODY + (b(19, 2, 10) + b"NoOverload" + b(0))
    c["thaw_evil"] = NET_BODY + (b(19, 2, 6) + b"./Evil" + b(0))
    c["overload_evil"] = NET_BODY + array(n, b(20) + bless_name(n, b"./Evil") + hash_(n))
    c["hook_list"] = NET_BODY + array(n, b(8, 135), ref(b(19, 0x82) + b(2) + b"Hl" + b(1) + b"s" +
                                                        b(2) + n.i4(1) + n.i4(0)))
    c["hook_list_undef"] = NET_BODY + array(n, b(14), ref(b(19, 0x82) + b(2) + b"Hl" + b(1) + b"u" +
                                                          b(1) + n.i4(1)))
    c["hook_list_missing"] = NET_BODY + (b(19, 0x80) + b(2) + b"Hl" + b(1) + b"m" + b(1) + n.i4(9))
    c["hook_class_missing"] = NET_BODY + (b(19, 0x20, 4) + b(0))
    c["hook_tied_hash"] = NET_BODY + (b(19, 3, 6) + b(2) + b"Ht" + b(1) + b"t" +
                                         ref(bless_name(n, b"TH") + array(n)))
    c["hook_bad_extra"] = NET_BODY + (b(19, 3, 9))
    c["blessed_undef"] = NET_BODY + array(n, bless_name(n, b"Foo") + b(14))
    c["class_index_missing"] = NET_BODY + b(18, 5) + b(5)
    c["class_index_negative"] = NET_BODY + b(18, 0x80) + n.i4(-1) + b(5)
    # Malformed lengths and counts.
    c["corrupt_after_object"] = NET_BODY + array(n, ref(bless_name(n, b"Counted") + hash_(n)),
                                                 ref(array(n, b(1) + n.i4(-1))))
    c["short_after_object"] = NET_BODY + array(n, ref(bless_name(n, b"Counted") + hash_(n)),
                                               ref(array(n, b(8))))
    c["neg_string"] = NET_BODY + b(1) + n.i4(-1)
    c["neg_array"] = NET_BODY + b(2) + n.i4(-2)
    c["neg_hash"] = NET_BODY + b(3) + n.i4(-2)
    c["neg_key"] = NET_BODY + b(3) + n.i4(1) + b(5) + n.i4(-5)
    c["neg_class"] = NET_BODY + b(17, 0x80) + n.i4(-3)
    c["neg_frozen"] = NET_BODY + (b(19, 0x08 | 2, 2) + b"Hk" + n.i4(-1))
    c["huge_string"] = NET_BODY + b(1) + n.i4(0x7FFFFFFF) + b"abc"
    c["huge_array"] = NET_BODY + b(2) + n.i4(0x7FFFFFFF) + b(5)
    c["huge_hash"] = NET_BODY + b(3) + n.i4(0x7FFFFFFF) + b(5)
    c["huge_hook_list"] = NET_BODY + (b(19, 0x92) + b(2) + b"Hl" + b(0) + n.i4(0x7FFFFFFF))
    # Old layouts.
    old_nat_hdr = b(0, 8) + b"12345678" + b(4, 8, 8)
    c["old0_shared.nat"] = (old_nat_hdr + old_native_tag(1) + b(2) + nat.i4(2) +
                            b(0x69) + old_native_tag(2) + short_str(b"x") + b"X" +
                            b(0x69) + old_native_tag(2) + b(0) + b"X")
    c["old0_shared.net"] = (b(1) + old_net_tag(1) + b(2) + n.i4(2) +
                            b(0x69) + old_net_tag(2) + short_str(b"x") + b"X" +
                            b(0x69) + old_net_tag(2) + b(0) + b"X")
    c["old0_hash.nat"] = (old_nat_hdr + old_native_tag(1) + b(3) + nat.i4(2) +
                          b(0x76) + old_native_tag(2) + b(8, 129) + b"X" + b(0x6B) + nat.i4(1) + b"a" +
                          b(0x56) + b(0x6B) + nat.i4(1) + b"b" + b"X")
    c["old0_blessed_root.nat"] = (old_nat_hdr + old_native_tag(1) + b(4) + old_native_tag(2) + b(3) + nat.i4(0) +
                                  b"b" + b(3) + b"Foo" + b"X" + b"X")
    c["old0_bad_marker.nat"] = old_nat_hdr + old_native_tag(1) + b(2) + nat.i4(1) + b(0x78)
    c["old0_unmapped.nat"] = old_nat_hdr + old_native_tag(1) + b(2) + nat.i4(1) + b(0x69) + old_native_tag(9) + b(0)
    c["old0_type14.nat"] = old_nat_hdr + old_native_tag(1) + b(14)
    c["old1_blessed.nat"] = (b(2, 8) + b"12345678" + b(4, 8, 8) + b(2) + nat.i4(1) + short_str(b"x") + b"X" +
                             b"b" + b(3) + b"Foo" + b"X")
    c["old1_long_class.net"] = (b(3) + b(2) + n.i4(0) + b"B" + n.i4(3) + b"Bar" + b"X")
    # File images: "zrb0" and the header body.
    c["file_ref42"] = b"zrb0" + NAT_BODY + b(8, 170)
    c["file_ref42_net"] = b"zrb0" + NET_BODY + b(8, 170)
    # The oldest layout: old magic, then the byte-order length 8 itself.
    c["file_oldest"] = b"zarn-store" + b(8) + b"12345678" + b(4, 8, 8) + old_native_tag(1) + short_str(b"hi") + b"X"
    c["file_old0"] = b"zarn-store" + b(0) + b(8) + b"12345678" + b(4, 8, 8) + old_native_tag(1) + short_str(b"ho") + b"X"
    c["file_bad_magic"] = b"zrbXjunkjunkjunk"
    return c


def main():
    rows = []
    seeds = sys.argv[2] if len(sys.argv) == 3 and sys.argv[1] == "--seeds" else None
    for net, suffix in ((False, ".nat"), (True, ".net")):
        m = Mode(net)
        for name, rec in writer_cases(m).items():
            rows.append((name + suffix, m.header() + rec))
    rows.extend(reader_cases().items())
    for name, data in rows:
        if seeds is None:
            print(name + "\t" + data.hex())
        elif not name.startswith("file_"):
            with open(os.path.join(seeds, name.replace(".", "_")), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
