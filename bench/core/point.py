# Objects: 5M Point(i, 1) with two attributes, read back.
class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y


t = 0
for i in range(5_000_000):
    pt = Point(i, 1)
    t += pt.x + pt.y
print(t)
