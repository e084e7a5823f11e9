# pickle: serialising 100k records.
import pickle
def main():
    recs = [{'id': i, 'name': 'name%d' % i, 'score': i * 1.5, 'tags': ['a', 'b', i % 10]} for i in range(1, 100001)]
    n = 0
    for _ in range(5):
        f = pickle.dumps(recs)
        n += len(f) > 0
    back = pickle.loads(pickle.dumps(recs))
    print(len(back), back[-1]['name'], n)
main()
