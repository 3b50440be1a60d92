"""The remainders mod and modulo give, worked out on exact fractions.

Reads lines "a b" (integers, or floats as Kel writes them) from the file
named by the first argument and prints, for each, what mod and modulo of
them must be: for two integers the nonnegative remainder; otherwise the
exact nonnegative remainder r of a by |b| rounded once to a double, or,
when r is above half of |b| and r - |b| is lost beside |a| (|a| plus it
rounds to |a|), that negligible difference. modulo gives 0 where mod's
result is lost beside a or beside |b|, else mod's result.
"""
import math
import sys
from fractions import Fraction


def rounded(x):
    """x rounded once to a double, an infinity past the largest."""
    try:
        return float(x)
    except OverflowError:
        return math.inf if x > 0 else -math.inf


def number(text):
    return float(text) if any(c in text for c in ".eE#") else int(text)


def mod(a, b):
    if isinstance(a, int) and isinstance(b, int):
        return a % abs(b)
    size = abs(Fraction(b))
    r = rounded(Fraction(a) % size)
    near = Fraction(r) - size
    if 2 * Fraction(r) > size and rounded(abs(Fraction(a)) + near) == abs(a):
        return float(near)
    return r


def modulo(a, b):
    r = mod(a, b)
    if isinstance(r, int):
        return r
    size = abs(Fraction(b))
    if rounded(Fraction(a) - Fraction(r)) == a or rounded(Fraction(r) + size) == size:
        return 0
    return r


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            a, b = (number(t) for t in line.split())
            print(repr(mod(a, b)), repr(modulo(a, b)))


main()
