# 2M string appends, then a 1M-element join and split.
def main():
    s = ''
    for _ in range(2000000):
        s += 'ab'
    joined = ','.join(str(i) for i in range(1, 1000001))
    parts = joined.split(',')
    print(len(s), len(joined), len(parts), parts[-1])
main()
