-- GET with the session cookie:  wrk ... -s get.lua URL -- COOKIE
package.path = debug.getinfo(1, "S").source:match("@?(.*/)") .. "?.lua;" .. package.path
local common = require("common")

function init(args)
  common.cookie(args[1])
end

done = common.done
