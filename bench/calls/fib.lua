local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
local n = tonumber(os.getenv("BENCH_N")) or 27
local t0 = os.clock()
fib(n)
print(os.clock() - t0)
