-- POST of one large JSON body, the same on every request:  wrk ... -s flood.lua URL -- BYTES
-- The body is the array [{},{},...,{}] of exactly BYTES bytes when BYTES is 3k+1 (16 MiB is),
-- one byte short otherwise: many tiny values, the most a parser can be made to build per byte.
package.path = debug.getinfo(1, "S").source:match("@?(.*/)") .. "?.lua;" .. package.path
local common = require("common")

function init(args)
  local bytes = tonumber(args[1])
  local k = math.floor((bytes - 1) / 3)
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
  wrk.body = "[" .. string.rep("{},", k - 1) .. "{}]"
end

done = common.done
