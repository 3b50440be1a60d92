local function run()
  local big = {}
  for i = 1, 200000 do big[i] = 0 end
  local values = {}
  for i = 1, 200000 do values[i] = i * 2 end
  table.move(big, 2, #big, 2 + #values)
  table.move(values, 1, #values, 2, big)
  return #big
end
print(run())
