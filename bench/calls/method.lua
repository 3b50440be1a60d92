local Counter = {}
Counter.__index = Counter
function Counter:get() return self.v end

local function run(o, n)
    local total = 0
    for _ = 1, n do total = total + o:get() end
    return total
end

local n = tonumber(os.getenv("BENCH_N")) or 1000000
local t0 = os.clock()
run(setmetatable({v = 1}, Counter), n)
print(os.clock() - t0)
