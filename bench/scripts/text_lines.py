def main():
    lines = []
    for i in range(1, 100001):
        lines.append(f"item-{i},{i * 2},name-{i}")
    total = 0
    for line in lines:
        fields = line.replace("-", "_").split(",")
        total += len(fields)
    print(total)


main()
