def run():
    keys = ["key" + str(i) for i in range(1, 200001)]
    m = {}
    for i, k in enumerate(keys, 1):
        m[k] = i % 1000
    total = 0
    for _ in range(5):
        for k in keys:
            total += m[k]
    return total


print(run())
