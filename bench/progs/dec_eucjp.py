# Codecs: EUC-JP text to characters.
import sys
def main():
    data = sys.stdin.buffer.read()
    s = data.decode('euc-jp')
    print(len(s))
main()
