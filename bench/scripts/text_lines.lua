local function split(s, sep)
  local fields, from = {}, 1
  while true do
    local at = string.find(s, sep, from, true)
    if not at then break end
    fields[#fields + 1] = string.sub(s, from, at - 1)
    from = at + #sep
  end
  fields[#fields + 1] = string.sub(s, from)
  return fields
end

local function main()
  local lines = {}
  for i = 1, 100000 do
    lines[#lines + 1] = "item-" .. i .. "," .. i * 2 .. ",name-" .. i
  end
  local total = 0
  for _, line in ipairs(lines) do
    local fields = split((string.gsub(line, "%-", "_")), ",")
    total = total + #fields
  end
  print(total)
end

main()
