#!/usr/bin/env python3
"""Writes the benchmark inputs into bench/data/ (once; they are not committed):
text.txt (about 28 MB of words), fields.txt (about 28 MB of lines of five
numeric fields) and numbers.txt (1,000,000 integers, one per line); for the codec workloads
utf8.txt (about 24 MB of mostly-ASCII text with accented and CJK words) and
its UTF-16LE form utf16le.txt, jp.txt (Japanese text, UTF-8) and its EUC-JP
form jp.euc, and latin-nfc.txt / latin-nfd.txt (5 MB of accented text,
composed and decomposed)."""
import itertools
import os
import random
import sys
import unicodedata

def words(rng):
    stems = ["run", "sing", "bring", "walk", "talk", "think", "read", "writ", "play", "stay",
             "go", "do", "mak", "tak", "see", "be", "hav", "say", "get", "know"]
    plain = ["the", "a", "of", "and", "to", "in", "is", "it", "that", "was", "for", "on",
             "with", "as", "at", "by", "this", "from", "or", "an", "king", "ring", "thing"]
    vocab = plain + [s + "ing" for s in stems] + stems + \
        ["w%d" % i for i in range(20000)]
    weights = [40] * len(plain) + [8] * (2 * len(stems)) + [1] * 20000
    return vocab, weights

def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "data")
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20261227)
    path = os.path.join(out, "text.txt")
    if not os.path.exists(path):
        vocab, weights = words(rng)
        cum = list(itertools.accumulate(weights))
        with open(path + ".tmp", "w") as f:
            size = 0
            while size < 28_000_000:
                chunk = rng.choices(vocab, cum_weights=cum, k=100_000)
                lines, i = [], 0
                while i < len(chunk):
                    k = 5 + (i * 7) % 11
                    lines.append(" ".join(chunk[i:i + k]))
                    i += k
                text = "\n".join(lines) + "\n"
                f.write(text)
                size += len(text)
        os.replace(path + ".tmp", path)
    path = os.path.join(out, "fields.txt")
    if not os.path.exists(path):
        with open(path + ".tmp", "w") as f:
            size = 0
            while size < 28_000_000:
                r = rng.getrandbits(64)
                line = "%d %s %d %d.%02d %d\n" % (r % 99999 + 1, "abcdefgh"[(r >> 17) % 8] * 3,
                                                  (r >> 20) % 1000, (r >> 30) % 100,
                                                  (r >> 37) % 100, (r >> 44) % 10)
                f.write(line)
                size += len(line)
        os.replace(path + ".tmp", path)
    path = os.path.join(out, "numbers.txt")
    if not os.path.exists(path):
        with open(path + ".tmp", "w") as f:
            for _ in range(1_000_000):
                f.write("%d\n" % (rng.getrandbits(30)))
        os.replace(path + ".tmp", path)
    codec_texts(out)

def write_text(path, make, size, encodings):
    """Writes make(rng) chunks up to about size characters to path (UTF-8),
    and the same text in each other encoding to its own file."""
    if all(os.path.exists(p) for p, _ in encodings):
        return
    rng = random.Random(20261228)
    parts, n = [], 0
    while n < size:
        chunk = make(rng)
        parts.append(chunk)
        n += len(chunk)
    text = "".join(parts)
    for p, enc in encodings:
        with open(p + ".tmp", "wb") as f:
            f.write(enc(text))
        os.replace(p + ".tmp", p)

def mixed_line(rng):
    words = ["the", "and", "river", "stone", "light", "window", "number", "garden", "paper"]
    accented = ["café", "naïve", "Ångström", "façade", "über", "señor", "smørrebrød", "crème", "déjà"]
    cjk = ["日本語", "東京", "中文字", "한국어", "漢字"]
    out = []
    for _ in range(12):
        r = rng.random()
        out.append(rng.choice(cjk) if r < 0.04 else rng.choice(accented) if r < 0.16 else rng.choice(words))
    return " ".join(out) + "\n"

def japanese_line(rng):
    kana = [chr(c) for c in range(0x3042, 0x3094)] + [chr(c) for c in range(0x30A2, 0x30F4)]
    kanji = list("日本語東京都大阪府京都市学校先生時間電車会社仕事新聞天気雨雪花山川海空")
    pieces = []
    for _ in range(10):
        pieces.append("".join(rng.choice(kanji) for _ in range(rng.randint(1, 3))))
        pieces.append("".join(rng.choice(kana) for _ in range(rng.randint(1, 4))))
        if rng.random() < 0.3:
            pieces.append(" %d " % rng.randint(1, 9999))
    return "".join(pieces) + "。\n"

def latin_line(rng):
    words = ["élan", "cœur", "Ærø", "piñata", "Zürich", "Ελλάδα", "résumé", "ﬁne", "Åland",
             "text", "plain", "words", "crêpe", "Mötley", "Dvořák", "Łódź", "Ḥasan"]
    return " ".join(rng.choice(words) for _ in range(10)) + "\n"

def codec_texts(out):
    utf8 = lambda t: t.encode("utf-8")
    write_text(os.path.join(out, "utf8.txt"), mixed_line, 22_000_000,
               [(os.path.join(out, "utf8.txt"), utf8),
                (os.path.join(out, "utf16le.txt"), lambda t: t.encode("utf-16-le"))])
    write_text(os.path.join(out, "jp.txt"), japanese_line, 4_000_000,
               [(os.path.join(out, "jp.txt"), utf8),
                (os.path.join(out, "jp.euc"), lambda t: t.encode("euc-jp"))])
    write_text(os.path.join(out, "latin-nfc.txt"), latin_line, 4_500_000,
               [(os.path.join(out, "latin-nfc.txt"), lambda t: unicodedata.normalize("NFC", t).encode("utf-8")),
                (os.path.join(out, "latin-nfd.txt"), lambda t: unicodedata.normalize("NFD", t).encode("utf-8"))])

if __name__ == "__main__":
    main()
