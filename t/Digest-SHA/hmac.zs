# HMACs against vectors taken from an independent implementation: keys
# shorter than, exactly, and longer than one block, and the argument rules.
use strict;
use Checks;
use Digest::SHA ();

# The same deterministic message on both sides: byte i is (7 i + seed) mod 256.
sub msg { my ($n, $seed) = @_; join('', map { chr(($_ * 7 + $seed) % 256) } 0 .. $n - 1) }

my @vectors = (
    # alg, key length, hex HMAC, unpadded Base64 HMAC; the data is msg(5, 1) . msg(130, 2)
    [1, 0, "0ac855dbca0d887ebc2d103cecd95eb8e124e365", "CshV28oNiH68LRA87NleuOEk42U"],
    [1, 1, "820d299ff8a3b26a6244650fd93ff250f09b1dc2", "gg0pn/ijsmpiRGUP2T/yUPCbHcI"],
    [1, 63, "f4042510231ca48f14a8c4f2755420b020370fe9", "9AQlECMcpI8UqMTydVQgsCA3D+k"],
    [1, 64, "ec14c19c0a0623906db3342b47e8df693d5db12a", "7BTBnAoGI5BtszQrR+jfaT1dsSo"],
    [1, 65, "31bb3ad92dd6400f1a44caef030676ee8f33872f", "Mbs62S3WQA8aRMrvAwZ27o8zhy8"],
    [1, 200, "36d28e8746b1ce23d119a97f981d026d5a51b928", "NtKOh0axziPRGal/mB0CbVpRuSg"],
    [224, 0, "ba250cfca36f312c59566ad0066384aece5a7f7b2176ea5baabb4d97", "uiUM/KNvMSxZVmrQBmOErs5af3shdupbqrtNlw"],
    [224, 1, "73aee83c4b8499ad1a2d0e2b3a06e9c9e835b10b17a2d421d9cdf871", "c67oPEuEma0aLQ4rOgbpyeg1sQsXotQh2c34cQ"],
    [224, 63, "83837e5ea4e9a7a1b1c7e6e9294b4491a97b6efe00a0f606d83db2f3", "g4N+XqTpp6Gxx+bpKUtEkal7bv4AoPYG2D2y8w"],
    [224, 64, "86a78acf21793e5ffdfd280dc6f963e7cd72bade5f819d55a31de521", "hqeKzyF5Pl/9/SgNxvlj581yut5fgZ1Vox3lIQ"],
    [224, 65, "b6319669d68707d5ef50dd50f9233060218cb4b10f027df0b76f8f89", "tjGWadaHB9XvUN1Q+SMwYCGMtLEPAn3wt2+PiQ"],
    [224, 200, "2772ba9f5dc0ed8b6aa7e1c3025251ea7138e06c8350ffcc9b442306", "J3K6n13A7Ytqp+HDAlJR6nE44GyDUP/Mm0QjBg"],
    [256, 0, "04c41666ffeadaf590eb973529679d1c2a6ae25ed73a1440684f30d47b1fbfdf", "BMQWZv/q2vWQ65c1KWedHCpq4l7XOhRAaE8w1Hsfv98"],
    [256, 1, "4421a993afccefd2a55051682ee0f6331c1a3a90a1c01c78d8aecdfe37b065a2", "RCGpk6/M79KlUFFoLuD2MxwaOpChwBx42K7N/jewZaI"],
    [256, 63, "2356384949ad1ab83ab9dc1740c8d4d21734657be36532e5271aef14888e8d73", "I1Y4SUmtGrg6udwXQMjU0hc0ZXvjZTLlJxrvFIiOjXM"],
    [256, 64, "91ac89c50e01343fe671b213c91d7aabb87e4929bc1054f4585278f7c1eea720", "kayJxQ4BND/mcbITyR16q7h+SSm8EFT0WFJ498HupyA"],
    [256, 65, "5e8433b1aac78b9895e533ffc1c113fd1157bef95b348f5a8e701eff848567a9", "XoQzsarHi5iV5TP/wcET/RFXvvlbNI9ajnAe/4SFZ6k"],
    [256, 200, "425052e7a23e6592f75bfca6122daf26fa28e4d832f5030fdf502019cd5a4a05", "QlBS56I+ZZL3W/ymEi2vJvoo5Ngy9QMP31AgGc1aSgU"],
    [384, 0, "93f96b845a7b2cd65909e5a70750447ae083fe2b85fa3d77266076b136c1d06c47eb4c065cf2d708d279052dfbff38f6", "k/lrhFp7LNZZCeWnB1BEeuCD/iuF+j13JmB2sTbB0GxH60wGXPLXCNJ5BS37/zj2"],
    [384, 1, "2b4828f22f688ef805548c0cc46546a8d4954c07d4791a8c62a000200b3636de465e18547d4039cf568f4c9bbd49277d", "K0go8i9ojvgFVIwMxGVGqNSVTAfUeRqMYqAAIAs2Nt5GXhhUfUA5z1aPTJu9SSd9"],
    [384, 127, "7749ed41ae252d26dae7b1ea7c7daf7cbbffdc00f579c618c977fe30ccc5f6013ecd7664937cc3d100adbfba1f49a465", "d0ntQa4lLSba57HqfH2vfLv/3AD1ecYYyXf+MMzF9gE+zXZkk3zD0QCtv7ofSaRl"],
    [384, 128, "b1d84cf28be49fe8820af49979c025f99cdcd570d8235bdfc8adbedaff516ff9c2175362653d121b572f2e449c92aa33", "sdhM8ovkn+iCCvSZecAl+Zzc1XDYI1vfyK2+2v9Rb/nCF1NiZT0SG1cvLkSckqoz"],
    [384, 129, "035e8d17232e9f034546c1f65d02dc9a8876a58955b365bbed7ad5e9d9e01430ce3bddaa34a84213c8fe64c0306d4f5d", "A16NFyMunwNFRsH2XQLcmoh2pYlVs2W77XrV6dngFDDOO92qNKhCE8j+ZMAwbU9d"],
    [384, 200, "fe8de5bb2ba353a13c7b364ec2a5c2152b44e27c7b7c608a80da75368357f6b203adca64fded8570d97723da7c8daa61", "/o3luyujU6E8ezZOwqXCFStE4nx7fGCKgNp1NoNX9rIDrcpk/e2FcNl3I9p8japh"],
    [512, 0, "6d4df3475aa63284e4ace3f3646ea60ae903f4e5af03be41db6001707c1de1a2d45d01cd5fb24719da84b919ed7ccf4686c06c5a3d49adcca2ba9d4a3c467100", "bU3zR1qmMoTkrOPzZG6mCukD9OWvA75B22ABcHwd4aLUXQHNX7JHGdqEuRntfM9GhsBsWj1Jrcyiup1KPEZxAA"],
    [512, 1, "bc440b37084f28ca6853c22c84a7d727146b8eb49fe1506c2eb546557d9826db32d403fc2cdf4dfd08ee0c41f52a6f5d6950e7f3a8152ac397aa8e2fdc25dbc4", "vEQLNwhPKMpoU8IshKfXJxRrjrSf4VBsLrVGVX2YJtsy1AP8LN9N/QjuDEH1Km9daVDn86gVKsOXqo4v3CXbxA"],
    [512, 127, "86c7e1cc833bd235abae4275bcf8f9b69580bcb9df0a3829c45dc618b00e1b75c945d02189ecc765800f9e518fa7839cadf50e2b2bc8bc9512cd540b9734b826", "hsfhzIM70jWrrkJ1vPj5tpWAvLnfCjgpxF3GGLAOG3XJRdAhiezHZYAPnlGPp4OcrfUOKyvIvJUSzVQLlzS4Jg"],
    [512, 128, "ff3f04343b172f83c58eb282000719b156bc60bd6ca0bf00bef2d9a32238b8cbbea10ddbeac7868af098177683da658041012f19c0641c8b8f07747afc42962d", "/z8ENDsXL4PFjrKCAAcZsVa8YL1soL8AvvLZoyI4uMu+oQ3b6seGivCYF3aD2mWAQQEvGcBkHIuPB3R6/EKWLQ"],
    [512, 129, "dca534d27b95c0e7c4582ba3814ef4405c98c1dc52aee465465326bb745abb2f4a704e93a5fc7ce11f9afd517667a797d647476e85e482f4854abf9963444696", "3KU00nuVwOfEWCujgU70QFyYwdxSruRlRlMmu3Rauy9KcE6Tpfx84R+a/VF2Z6eX1kdHboXkgvSFSr+ZY0RGlg"],
    [512, 200, "51fe07c2774b6c1e3e82426b4eff9e8501a7eee73941291ea20a26623f8522c810509325ae641fb224687d17003569c09ac1a7ecaade2b940fb290c55aa88878", "Uf4HwndLbB4+gkJrTv+ehQGn7uc5QSkeogomYj+FIsgQUJMlrmQfsiRofRcANWnAmsGn7KreK5QPspDFWqiIeA"],
);

for my $v (@vectors) {
    my ($alg, $keylen, $hex, $b64) = @$v;
    my $key = msg($keylen, 11);
    my @data = (msg(5, 1), msg(130, 2));
    no strict 'refs';
    ok(unpack("H*", &{"Digest::SHA::hmac_sha$alg"}(@data, $key)) eq $hex, "hmac_sha$alg raw, key of $keylen bytes");
    ok(&{"Digest::SHA::hmac_sha${alg}_hex"}(@data, $key) eq $hex, "hmac_sha${alg}_hex, key of $keylen bytes");
    ok(&{"Digest::SHA::hmac_sha${alg}_base64"}(@data, $key) eq $b64, "hmac_sha${alg}_base64, key of $keylen bytes");
}

ok(Digest::SHA::hmac_sha256_hex("data", "key") eq "5031fe3d989c6d1537a013fa6e739da23463fdaec3b70137d828e36ace221bd0", "the last argument is the key");
ok(Digest::SHA::hmac_sha256_hex("key") eq "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0", "one argument: the empty message under that key");

# No argument at all: the empty message under the empty key.
my %empty = (
    1 => "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d",
    224 => "5ce14f72894662213e2748d2a6ba234b74263910cedde2f5a9271524",
    256 => "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad",
    384 => "6c1f2ee938fad2e24bd91298474382ca218c75db3d83e114b3d4367776d14d3551289e75e8209cd4b792302840234adc",
    512 => "b936cee86c9f87aa5d3c6f2e84cb5a4239a5fe50480a6ec66b70ab5b1f4ac6730c6c515421b327ec1d69402e53dfb49ad7381eb067b338fd7b0cb22247225d47",
);
for my $alg (sort { $a <=> $b } keys %empty) {
    no strict 'refs';
    ok(&{"Digest::SHA::hmac_sha${alg}_hex"}() eq $empty{$alg}, "hmac_sha$alg without arguments");
}

done_testing();
