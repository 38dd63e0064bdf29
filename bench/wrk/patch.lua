-- PATCH adding one log:  wrk ... -s patch.lua URL -- COOKIE TARGETS THREADS [MAX [grow|keyed]]
-- TARGETS holds lines "periodId goalId subActivityId". Thread i of THREADS takes every
-- THREADS-th target from the i-th on, and its requests go round those: with as many targets
-- as connections, the connections write to different periods. Each request adds one log
-- and, in the same update list, removes the log that the last answer for that period added,
-- so that a period keeps its size however long the run (exactly so when each thread has one
-- connection and one period). A thread stops after MAX answers (0: never). With "grow",
-- nothing is removed: every answer leaves its period one log longer, as periods in use grow.
-- With "keyed", every request carries an Idempotency-Key of its own (never repeated).
package.path = debug.getinfo(1, "S").source:match("@?(.*/)") .. "?.lua;" .. package.path
local common = require("common")

local threads = 0
function setup(thread)
  thread:set("tid", threads)
  threads = threads + 1
end

local mine = {}
local turn = 1
local counter = 0
local answered = 0
local max = 0
local grow = false
local keyed = false
local added = {}  -- period id -> the log its last answer added, not yet removed

function init(args)
  common.cookie(args[1])
  wrk.method = "PATCH"
  wrk.headers["Content-Type"] = "application/json"
  local all = common.targets(args[2])
  local n = tonumber(args[3] or "1")
  max = tonumber(args[4] or "0")
  grow = args[5] == "grow"
  keyed = args[5] == "keyed"
  for i = tid + 1, #all, n do mine[#mine + 1] = all[i] end
  if #mine == 0 then mine[1] = all[(tid % #all) + 1] end
end

function request()
  local t = mine[turn]
  turn = turn % #mine + 1
  counter = counter + 1
  local remove = ""
  if added[t[1]] and not grow then
    remove = string.format('{"removeLog":"%s"},', added[t[1]])
    added[t[1]] = nil
  end
  local body = string.format(
    '[%s{"addLog":{"date":"2020-03-%02dT%02d:00:00Z","goalId":"%s","subActivityId":"%s","amount":%d}}]',
    remove, 1 + counter % 28, counter % 24, t[2], t[3], 1 + counter % 9)
  if keyed then wrk.headers["Idempotency-Key"] = string.format("bench-%d-%d-%d", tid, counter, os.time()) end
  return wrk.format(nil, "/api/period/" .. t[1], nil, body)
end

function response(status, headers, body)
  answered = answered + 1
  if status == 200 and not grow then
    local period = body:match('^{"period":{"id":"([^"]+)"')
    -- The added log is the last of the answer's logs.
    local log = body:match('.*"id":"(L[%w]+)"')
    if period and log then added[period] = log end
  end
  if max > 0 and answered >= max then wrk.thread:stop() end
end

done = common.done
