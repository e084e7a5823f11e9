# unicodedata: NFD of 5 MB of accented text.
import sys, unicodedata
def main():
    s = sys.stdin.buffer.read().decode('utf-8')
    print(len(unicodedata.normalize('NFD', s)))
main()
