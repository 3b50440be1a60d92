local function run(n)
  local keys = {}
  for i = 1, n do keys[i] = "key" .. i end
  local m = {}
  for i, k in ipairs(keys) do m[k] = i % 1000 end
  local total = 0
  for _ = 1, 5 do
    for _, k in ipairs(keys) do total = total + m[k] end
  end
  return total
end
local n = tonumber(os.getenv("BENCH_N")) or 200000
local t0 = os.clock()
local total = run(n)
local t1 = os.clock()
print(total)
print(t1 - t0)
