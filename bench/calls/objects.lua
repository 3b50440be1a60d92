local Counter = {}
Counter.__index = Counter
function Counter.new(v) return setmetatable({v = v}, Counter) end
function Counter:get() return self.v end
function Counter:add(n) self.v = self.v + n end

local function run(n)
    local objs = {}
    for i = 1, n do objs[i] = Counter.new(i) end
    local total = 0
    for _, o in ipairs(objs) do
        o:add(1)
        total = total + o:get() + o:get()
    end
    return total
end

local n = tonumber(os.getenv("BENCH_N")) or 300000
local t0 = os.clock()
run(n)
print(os.clock() - t0)
