-- The work of walks.kel in lua5.4's own idioms: a filtering loop into a new
-- table for remove-each, gsub for parse's edits. Each case prints its name
-- and the seconds of its work (best of three; lua5.4 times processor time).
local n = tonumber(os.getenv("BENCH_N") or "400000")

local function best(make, work)
  local b
  for _ = 1, 3 do
    local data = make()
    local t0 = os.clock()
    work(data)
    local t = os.clock() - t0
    if not b or t < b then b = t end
  end
  return b
end

local function ints()
  local t = {}
  for i = 1, n do t[i] = i end
  return t
end

local function text() return string.rep("aX", n // 2) end

local function keep(t, test)
  local out, k = {}, 0
  for i = 1, #t do
    if test(t[i]) then k = k + 1; out[k] = t[i] end
  end
  return out
end

local cases = {
  {"remove-each block", ints, function(d) keep(d, function(x) return x % 2 == 0 end) end},
  {"remove-each records", ints, function(d)
    local out, k = {}, 0
    for i = 1, #d, 2 do
      if d[i] % 2 == 0 then out[k + 1] = d[i]; out[k + 2] = d[i + 1]; k = k + 2 end
    end
  end},
  {"remove-each string", text, function(s) return (s:gsub("X", "")) end},
  {"parse remove", text, function(s) return (s:gsub("X", "")) end},
  {"parse change", text, function(s) return (s:gsub("X", "YY")) end},
  {"parse insert", text, function(s) return (s:gsub(".", "%0-")) end},
}
for _, c in ipairs(cases) do print(c[1], best(c[2], c[3])) end
