# SHA digests in all three output forms, against vectors taken from an
# independent implementation, around the block and padding boundaries.
use strict;
use Checks;
use Digest::SHA ();

# The same deterministic message on both sides: byte i is (7 i + seed) mod 256.
sub msg { my ($n, $seed) = @_; join('', map { chr(($_ * 7 + $seed) % 256) } 0 .. $n - 1) }

my @vectors = (
    # alg, message length, hex digest, unpadded Base64 digest
    [1, 0, "da39a3ee5e6b4b0d3255bfef95601890afd80709", "2jmj7l5rSw0yVb/vlWAYkK/YBwk"],
    [1, 3, "29c4bb974bf7a401e2e225f0f9d7ab5e498cc742", "KcS7l0v3pAHi4iXw+derXkmMx0I"],
    [1, 55, "04bb34aef4880b625e6b1564a014abd25fc02bfe", "BLs0rvSIC2JeaxVkoBSr0l/AK/4"],
    [1, 56, "83b9fcb6d3e3b20f376ab989a1b6353bcc6c0f44", "g7n8ttPjsg83armJobY1O8xsD0Q"],
    [1, 63, "ab15090e8dbe512f3733350f9623ab11f9b5165b", "qxUJDo2+US83MzUPliOrEfm1Fls"],
    [1, 64, "54305ee7e4c7bc5a96afc6d1994fc52d9bcb665f", "VDBe5+THvFqWr8bRmU/FLZvLZl8"],
    [1, 111, "414108793894bbb9a18f912750410a0289258533", "QUEIeTiUu7mhj5EnUEEKAoklhTM"],
    [1, 112, "17dfea8e215aefe4589a0bf3880d58ae70402c57", "F9/qjiFa7+RYmgvziA1YrnBALFc"],
    [1, 127, "776f9728c5649329e5db4bb60a25ea903925a112", "d2+XKMVkkynl20u2CiXqkDkloRI"],
    [1, 128, "22485dc0d1e1d6e9e93e4a2a4667b8e979456379", "IkhdwNHh1unpPkoqRme46XlFY3k"],
    [1, 1000, "f50d11c8ae2b20fe2598e99a6a2cb859e302615c", "9Q0RyK4rIP4lmOmaaiy4WeMCYVw"],
    [224, 0, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f", "0UoCjCo6K8lHYQK7KII0xBWisB+CjqYqxbPkLw"],
    [224, 3, "29fedd59641267aa04374f35d734d504ac8374359adc493eabf9acbd", "Kf7dWWQSZ6oEN0811zTVBKyDdDWa3Ek+q/msvQ"],
    [224, 55, "51962a7334b7d2ff944b10444497ab4c5630c9f70a1cacedbd5663db", "UZYqczS30v+USxBERJerTFYwyfcKHKztvVZj2w"],
    [224, 56, "b1021fad2c090e09ecd8ad6072953a7c371bbc41b9750b67210c3147", "sQIfrSwJDgns2K1gcpU6fDcbvEG5dQtnIQwxRw"],
    [224, 63, "f64a0eaa0e762f6e72e1f77790429bf96d878fb944fc3556d36ec757", "9koOqg52L25y4fd3kEKb+W2Hj7lE/DVW027HVw"],
    [224, 64, "8942b1e74b9f086a34075b704917977a9bd46a4e5741cf2aa5691028", "iUKx50ufCGo0B1twSReXepvUak5XQc8qpWkQKA"],
    [224, 111, "52ed26a63b978415e458ce718913e5ddefbe6426e7638e98d1ccc6b3", "Uu0mpjuXhBXkWM5xiRPl3e++ZCbnY46Y0czGsw"],
    [224, 112, "467ba73393c8847dcb695cc033b72e642a2c5031c0347650b8a1c018", "RnunM5PIhH3LaVzAM7cuZCosUDHANHZQuKHAGA"],
    [224, 127, "358153b9afc4d40de0db2a30014d72079a6836c16f97a64f57efbab3", "NYFTua/E1A3g2yowAU1yB5poNsFvl6ZPV++6sw"],
    [224, 128, "f4a58f18d59b7bcc2aae44af84367c783bad1eae9d54353fb5ed74d0", "9KWPGNWbe8wqrkSvhDZ8eDutHq6dVDU/te100A"],
    [224, 1000, "5ed13b306edea7ed405383fe3ecd6302b575eca075e8bcedb64fdecf", "XtE7MG7ep+1AU4P+Ps1jArV17KB16Lzttk/ezw"],
    [256, 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"],
    [256, 3, "b361d0f9a938a2bb4fbdc9c21dc5a859788041b0040919d8a811c1888184f4df", "s2HQ+ak4ortPvcnCHcWoWXiAQbAECRnYqBHBiIGE9N8"],
    [256, 55, "576a1bf8d4478657e6dc4af9398544765c2a92cde28478b019235cfed315fc09", "V2ob+NRHhlfm3Er5OYVEdlwqks3ihHiwGSNc/tMV/Ak"],
    [256, 56, "9b20501dfd1d99161c257950f3444f3e49230c351c5c8e0943ef369f85f5205d", "myBQHf0dmRYcJXlQ80RPPkkjDDUcXI4JQ+82n4X1IF0"],
    [256, 63, "30b345906b493f06f69444b6521113511c242f30e29840462950035043682f1e", "MLNFkGtJPwb2lES2UhETURwkLzDimEBGKVADUENoLx4"],
    [256, 64, "d8bc63b4fc1156e5e7d95a418b9bf54cd3174bedbc2db40f74895349b229b3c0", "2LxjtPwRVuXn2VpBi5v1TNMXS+28LbQPdIlTSbIps8A"],
    [256, 111, "d80a22461ae74d8e6944001e255f9e47eca17702b1dc987238d78e6e1ea3e342", "2AoiRhrnTY5pRAAeJV+eR+yhdwKx3JhyONeObh6j40I"],
    [256, 112, "a4ecd1e6c38e9d976d0cef32d899be35eb83c98d46b4dbfd68a1560f83b786a2", "pOzR5sOOnZdtDO8y2Jm+NeuDyY1GtNv9aKFWD4O3hqI"],
    [256, 127, "67d79933e3c9aa8e89f481e071cfca1e9a16c09d7263b5efa3bb01f1a9f8d065", "Z9eZM+PJqo6J9IHgcc/KHpoWwJ1yY7Xvo7sB8an40GU"],
    [256, 128, "54c9eb041badfd7064645067b107661fed6113197ce2dd066ba69618abd3732f", "VMnrBBut/XBkZFBnsQdmH+1hExl84t0Ga6aWGKvTcy8"],
    [256, 1000, "89f4ff56a25dd1db06a4ce6033603775d705fb96f30f8693733fef602a1ca532", "ifT/VqJd0dsGpM5gM2A3ddcF+5bzD4aTcz/vYCocpTI"],
    [384, 0, "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b", "OLBgp1GsljhM2TJ+sbHjaiH9txEUvgdDTAzHv2P24donTt6/529l+9Ua0vFImLlb"],
    [384, 3, "ffe7b33697ceaeb8578a2dd77f0d0757957fa35d36f2a1a00e695b1f81baf24e192400e139c9729ef5cd16c30e3029d9", "/+ezNpfOrrhXii3Xfw0HV5V/o1028qGgDmlbH4G68k4ZJADhOclynvXNFsMOMCnZ"],
    [384, 55, "0fa97e2a082081059815b33c524ea5d7c1a128de67fb656e69afabef796c91d43f5a0b2f2ea377a2e68fc3f2709301d6", "D6l+KggggQWYFbM8Uk6l18GhKN5n+2Vuaa+r73lskdQ/WgsvLqN3ouaPw/JwkwHW"],
    [384, 56, "f32f3aff0c7405060a41e247038117695e4dda7edcf74d9a78aa4bd51647f00c0cd92d70ca2f70b985ff8f1e538b3e29", "8y86/wx0BQYKQeJHA4EXaV5N2n7c902aeKpL1RZH8AwM2S1wyi9wuYX/jx5Tiz4p"],
    [384, 63, "5fbed6bf42537ca2049b883be292cc66df6fa8671470cecf4511558442cbcdac8a8829ddc5d762a1d81fb7121d3ef319", "X77Wv0JTfKIEm4g74pLMZt9vqGcUcM7PRRFVhELLzayKiCndxddiodgftxIdPvMZ"],
    [384, 64, "0780a96ef44f3d63959f83a185fec0d193134a92e38d55065f1ebd4b7bb38c3b5cea6dbf833b495529ad6270bc678a03", "B4CpbvRPPWOVn4Ohhf7A0ZMTSpLjjVUGXx69S3uzjDtc6m2/gztJVSmtYnC8Z4oD"],
    [384, 111, "192c8f7d07699c612f09b4fcbc22b28ae2c157ea204669bea46b1727f3352b50c302e15c79d6759ecbd6f367cdd0d738", "GSyPfQdpnGEvCbT8vCKyiuLBV+ogRmm+pGsXJ/M1K1DDAuFcedZ1nsvW82fN0Nc4"],
    [384, 112, "c9576a40ffad952e4a3fa34b5229157bd5acf348c0c9ed85ec8748361b369a05f0c1df8da130d07be5e2fdb55b1e1754", "yVdqQP+tlS5KP6NLUikVe9Ws80jAye2F7IdINhs2mgXwwd+NoTDQe+Xi/bVbHhdU"],
    [384, 127, "41bbc8850881893d555f5985a0e959ba1771aadd115d949415a633e9915354207671f5c3c471439a090273bae46e1c65", "QbvIhQiBiT1VX1mFoOlZuhdxqt0RXZSUFaYz6ZFTVCB2cfXDxHFDmgkCc7rkbhxl"],
    [384, 128, "8d22d1dc71336ac63e155f25e0a80c17520502f1e55c26aab685c5d1ed75185dea32236080adffeb53dce3882df374a9", "jSLR3HEzasY+FV8l4KgMF1IFAvHlXCaqtoXF0e11GF3qMiNggK3/61Pc44gt83Sp"],
    [384, 1000, "3b7d515e933dce8ec4ca5e7f5e95506592a60ddfb866b253fd5b03b3029ae070aeed30267dd0f87cbe2481d0c60b23d5", "O31RXpM9zo7Eyl5/XpVQZZKmDd+4ZrJT/VsDswKa4HCu7TAmfdD4fL4kgdDGCyPV"],
    [512, 0, "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e", "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg"],
    [512, 3, "9d1d055e0ac16db8b8b3b6c44692743b855129eb6b9fb9706ac623cf5c086ce4983ae494e5abeafc77a05e5e95f87c96bf8bd9434bccace808732165a43a6412", "nR0FXgrBbbi4s7bERpJ0O4VRKetrn7lwasYjz1wIbOSYOuSU5avq/HegXl6V+HyWv4vZQ0vMrOgIcyFlpDpkEg"],
    [512, 55, "1fa86069db165162601ddc6103789cbca1fe97bc7c32de0d11a62e140f489340fc07d2664635a196fbebfb9fa976204882a1b803261b1018c257d24423553fb5", "H6hgadsWUWJgHdxhA3icvKH+l7x8Mt4NEaYuFA9Ik0D8B9JmRjWhlvvr+5+pdiBIgqG4AyYbEBjCV9JEI1U/tQ"],
    [512, 56, "7b6d8a5b05452e1ca1237d37573bd3847c51a2f4f8aac8b9dd4dd4d91dd69b9561cc5b499bfa23c8767e272d1cfb4132746f6ff9518de6b5dc969b4c47947e48", "e22KWwVFLhyhI303VzvThHxRovT4qsi53U3U2R3Wm5VhzFtJm/ojyHZ+Jy0c+0EydG9v+VGN5rXclptMR5R+SA"],
    [512, 63, "60a1cdd00a75f8715cc0c284bca24836c17d60b2cc4dc43ebd4091dee226c8cf32e32846456d316ee0782fe8b6a0f1de0cae8c47a6614e4b529075a7d2aa24af", "YKHN0Ap1+HFcwMKEvKJINsF9YLLMTcQ+vUCR3uImyM8y4yhGRW0xbuB4L+i2oPHeDK6MR6ZhTktSkHWn0qokrw"],
    [512, 64, "9f59bad22a6a8bda005caa01350372bf744703244db0aeb0446d8523012962ced1e49fd8ff703523938926a0dbbb023920b07cce073352920635bb28cad8e104", "n1m60ipqi9oAXKoBNQNyv3RHAyRNsK6wRG2FIwEpYs7R5J/Y/3A1I5OJJqDbuwI5ILB8zgczUpIGNbsoytjhBA"],
    [512, 111, "d2026b9857418e96d800f55017d1c1566c027453ff240da88f0a25558fabf5d6ffbe00bb14bc04f120af1cac53f21cb4a81765140b9249f52aaab4935079dd94", "0gJrmFdBjpbYAPVQF9HBVmwCdFP/JA2ojwolVY+r9db/vgC7FLwE8SCvHKxT8hy0qBdlFAuSSfUqqrSTUHndlA"],
    [512, 112, "4dc754b8985c03b8015b1efd61af5c05828b6d07eecda8d90dd5863f7704bd375905932f2fbdeb4ee1b754a7778e4a0327e7d75b71ae95d1f619136e27564467", "TcdUuJhcA7gBWx79Ya9cBYKLbQfuzajZDdWGP3cEvTdZBZMvL73rTuG3VKd3jkoDJ+fXW3GuldH2GRNuJ1ZEZw"],
    [512, 127, "78de13cc28717e3ee7a3cb21b2ecac6d201f32f4a81bc1becdf9de5126e1a0139e25784aeb8baf327cc32f98d54d20e80e61d4d6bff5b37872fdaa645a4f3886", "eN4TzChxfj7no8shsuysbSAfMvSoG8G+zfneUSbhoBOeJXhK64uvMnzDL5jVTSDoDmHU1r/1s3hy/apkWk84hg"],
    [512, 128, "6e7f10bc87eacc3e98014eaade39e273285ba13c79231361c24c304a8d409018f543a28847fcc829b87fdde605caa5ab5fdb00e296737fa4687d5ee8d130ceea", "bn8QvIfqzD6YAU6q3jnicyhboTx5IxNhwkwwSo1AkBj1Q6KIR/zIKbh/3eYFyqWrX9sA4pZzf6RofV7o0TDO6g"],
    [512, 1000, "5c3d2be85b82f8ace3dbd4cf34e814cf68201a9f3e5730253ee42fd46fbe6db2e68ab158e76a103df431f3ad279d8fa3ff6b148e21ced56feb321a6d28d101f1", "XD0r6FuC+Kzj29TPNOgUz2ggGp8+VzAlPuQv1G++bbLmirFY52oQPfQx860nnY+j/2sUjiHO1W/rMhptKNEB8Q"],
);
my %base64_length = (1 => 27, 224 => 38, 256 => 43, 384 => 64, 512 => 86);

for my $v (@vectors) {
    my ($alg, $n, $hex, $b64) = @$v;
    my $m = msg($n, $alg);
    no strict 'refs';
    my $raw = &{"Digest::SHA::sha$alg"}($m);
    ok(unpack("H*", $raw) eq $hex, "sha$alg raw, $n bytes");
    ok(&{"Digest::SHA::sha${alg}_hex"}($m) eq $hex, "sha${alg}_hex, $n bytes");
    my $got = &{"Digest::SHA::sha${alg}_base64"}($m);
    ok($got eq $b64 && length($got) == $base64_length{$alg} && $got !~ /=/,
       "sha${alg}_base64, $n bytes");
    # The same message split over several arguments.
    my $half = int($n / 2);
    ok(&{"Digest::SHA::sha${alg}_hex"}(substr($m, 0, $half), "", substr($m, $half)) eq $hex,
       "sha${alg}_hex over three arguments, $n bytes");
}

ok(Digest::SHA::sha256_hex("abc") eq Digest::SHA::sha256_hex("a", "bc"), "arguments are concatenated");
ok(Digest::SHA::sha256_hex() eq Digest::SHA::sha256_hex(""), "no argument digests the empty message");

# Characters above 255 are digested as their internal UTF-8 bytes.
my %utf8 = (
    1 => "5582bac328e543820045da3f3c52d32d4db50301",
    224 => "91a7005b9c5ee85cbfce9f29e02fa29c991b2575af7ae9b550b4fd44",
    256 => "c06274cceca06dcbe46d4be3293142e1bfac7c9d02b57e9c7b83732212cfb6e6",
    384 => "b50a40d40d871a538b4a3eba209c6c3bd0c7308bd274500a1dc502cb6592bc7ce6d7a22de2be71a83866b153c81ed4a1",
    512 => "5540eb217d4f7fd773e793f1ae9268ba24b13d3470ecb74e4427b87faed91fa80149b77e648fee3a8f49a4cfb90d168be968307ba7a83e0c09ce8a4b56e28b92",
);
my $wide = "\x{100}\x{263a}";
for my $alg (sort { $a <=> $b } keys %utf8) {
    no strict 'refs';
    ok(&{"Digest::SHA::sha${alg}_hex"}($wide) eq $utf8{$alg}, "sha$alg of a wide-character string");
}

ok(Digest::SHA::sha1_hex("a" x 1000000) eq "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "sha1 of a million bytes");

done_testing();
