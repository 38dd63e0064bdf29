-- One request per connection, each on a new TLS handshake:  wrk ... -s close.lua URL
package.path = debug.getinfo(1, "S").source:match("@?(.*/)") .. "?.lua;" .. package.path
local common = require("common")

wrk.headers["Connection"] = "close"

done = common.done
