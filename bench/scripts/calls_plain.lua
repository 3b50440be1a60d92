local function f(x) return x + 1 end
local n = tonumber(os.getenv("BENCH_N")) or 1000000
local t0 = os.clock()
local i = 0
while i < n do i = f(i) end
print(os.clock() - t0)
