# 300k lists of three elements held at once: memory per object.
def main():
    a = [[i, i + 1, 'x'] for i in range(1, 300001)]
    t = 0
    for x in a:
        t += x[1]
    print(len(a), t)
main()
