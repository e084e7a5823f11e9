# Method calls on plain objects: accessors, an override and calls through super().
class Shape:
    def __init__(self, **a):
        self.__dict__.update(a)
    def area(self):
        return 0
    def scale(self, k):
        self.k = k
        return self
    def name(self):
        return self._name
class Rect(Shape):
    def area(self):
        return self.w * self.h * self.k
    def scale(self, k):
        super().scale(k + 0)
        return self
class Square(Rect):
    def area(self):
        return super().area()
def main():
    shapes = [Rect(w=i % 7 + 1, h=i % 5 + 1, k=1, _name="r") if i % 2 else
              Square(w=i % 3 + 1, h=i % 3 + 1, k=1, _name="s") for i in range(1, 101)]
    total = 0
    for rnd in range(1, 10001):
        for s in shapes:
            s.scale(rnd % 3)
            total += s.area()
            if s.name() == 's':
                total += 1
    print(total)
main()
