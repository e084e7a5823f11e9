import re, json
pats = [r'(?<=ab)c', r'(?<!ab)c', r'(?<=a)b', r'(?<=abc)d', r'(?<=\w\w)x', r'(?<=a|b)c',
        r'(?<=\d{3})x', r'(?<=ab)', r'(?<![a-z])\d', r'(?<=\x{263a}b)c', r'(?<=..)c', r'(?<=^ab)c', r'(?<=\s)\w+']
subs = ['abc', 'c', 'bc', 'xabc', 'ab', 'abcabc', 'abcd', 'ax', 'abx', 'zabx', '12x', '123x', '0123x',
        'ac', 'bc', 'dac', '\u263abc', 'x\u263abc', '\u263ab', 'a b', ' ab', '5', 'a5', '\u263a5', 'cc', 'xxc']
def pyre(p):
    return p.replace(r'\x{263a}', '\u263a')
rows = []
for p in pats:
    for s in subs:
        m = re.search(pyre(p), s)
        allpos = [x.start() for x in re.finditer(pyre(p), s) if x.end() > x.start()]
        rows.append((p, s, m.start() if m else -1, m.end() if m else -1, allpos))
def q(s):
    out = ''
    for ch in s:
        if ord(ch) > 127: out += '\\x{%x}' % ord(ch)
        elif ch in '\\"$@': out += '\\' + ch
        else: out += ch
    return '"' + out + '"'
for p, s, st, en, allp in rows:
    print("    [q{%s}, %s, %d, %d, '%s']," % (p, q(s), st, en, ','.join(map(str, allp))))
