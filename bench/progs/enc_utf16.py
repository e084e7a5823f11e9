# Codecs: 24 MB of UTF-8 text to UTF-16LE.
import sys
def main():
    data = sys.stdin.buffer.read()
    out = data.decode('utf-8').encode('utf-16-le')
    print(len(out))
main()
