# hashlib: MD5 of 100 MB.
import hashlib
def main():
    d = b'abcdefghij' * 10_000_000
    print(hashlib.md5(d).hexdigest())
main()
