# String sort of 500k strings.
def main():
    w = ['k' + str((i * 7919) % 1000003) for i in range(1, 500001)]
    s = sorted(w)
    print(s[0], s[250000], s[-1])
main()
