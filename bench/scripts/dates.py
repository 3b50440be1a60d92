import datetime


def count_mondays():
    d = datetime.date(2000, 1, 1)
    one = datetime.timedelta(days=1)
    n = 0
    for _ in range(1000000):
        if d.weekday() == 0:
            n += 1
        d = d + one
    return n


print(count_mondays())
