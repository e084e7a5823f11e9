# hashlib: SHA-256 of 100 MB.
import hashlib
def main():
    d = b'abcdefghij' * 10_000_000
    print(hashlib.sha256(d).hexdigest())
main()
