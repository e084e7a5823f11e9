# Codecs: Japanese UTF-8 text to EUC-JP.
import sys
def main():
    data = sys.stdin.buffer.read()
    out = data.decode('utf-8').encode('euc-jp')
    print(len(out))
main()
