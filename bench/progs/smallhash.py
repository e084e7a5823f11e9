# 300k small dicts of four keys held at once: memory per object.
def main():
    h = [{'a': i, 'b': i + 1, 'c': 'x', 'd': 1.5} for i in range(1, 300001)]
    t = 0
    for d in h:
        t += d['b']
    print(len(h), t)
main()
