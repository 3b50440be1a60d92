from decimal import Decimal, ROUND_HALF_UP


def main():
    total = Decimal(0)
    price = Decimal("19.99")
    rate = Decimal("1.07")
    cent = Decimal("0.01")
    i = 0
    while i < 1000000:
        total = total + (price * rate).quantize(cent, ROUND_HALF_UP)
        i = i + 1
    print(total)


main()
