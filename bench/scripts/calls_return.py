def f(x):
    return x + 1


def main():
    i = 0
    while i < 1000000:
        i = f(i)


main()
