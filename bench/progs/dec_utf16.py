# Codecs: UTF-16LE text (48 MB) back to UTF-8.
import sys
def main():
    data = sys.stdin.buffer.read()
    out = data.decode('utf-16-le').encode('utf-8')
    print(len(out))
main()
