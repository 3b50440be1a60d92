-- Amounts in whole cents, as Lua programs keep money.
local function main()
    local total, price = 0, 1999
    local i = 0
    while i < 1000000 do
        total = total + (price * 107 + 50) // 100
        i = i + 1
    end
    print(string.format("%d.%02d", total // 100, total % 100))
end
main()
