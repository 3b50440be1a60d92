def run():
    big = [0] * 200000
    big[1:1] = [i * 2 for i in range(1, 200001)]
    return len(big)


print(run())
