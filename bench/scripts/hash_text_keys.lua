local function run(n)
  local keys = {}
  for i = 1, n do keys[i] = "key" .. i end
  local h = {}
  for i, k in ipairs(keys) do
    if h[k] == nil then h[k] = i % 1000 end
  end
  local total = 0
  for _ = 1, 5 do
    for _, k in ipairs(keys) do total = total + h[k] end
  end
  local seen, distinct = {}, 0
  for _, k in ipairs(keys) do
    if not seen[k] then seen[k] = true; distinct = distinct + 1 end
  end
  return total, distinct
end
local n = tonumber(os.getenv("BENCH_N")) or 200000
local t0 = os.clock()
local total, distinct = run(n)
local t1 = os.clock()
print(total)
print(distinct)
print(t1 - t0)
