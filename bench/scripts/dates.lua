local function count_mondays()
  local t = os.time{year = 2000, month = 1, day = 1, hour = 12}
  local n = 0
  for _ = 1, 1000000 do
    if os.date("!*t", t).wday == 2 then n = n + 1 end
    t = t + 86400
  end
  return n
end
print(count_mondays())
