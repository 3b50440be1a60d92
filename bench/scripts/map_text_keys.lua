local function run()
  local keys = {}
  for i = 1, 200000 do keys[i] = "key" .. i end
  local m = {}
  for i, k in ipairs(keys) do m[k] = i % 1000 end
  local total = 0
  for _ = 1, 5 do
    for _, k in ipairs(keys) do total = total + m[k] end
  end
  return total
end
print(run())
