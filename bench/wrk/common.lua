-- Shared by the bench/load.sh scripts: the session cookie and one machine-readable result line.
local M = {}

function M.cookie(value)
  wrk.headers["Cookie"] = "tidewren_sessid=" .. value
end

-- The lines of a file, each split on blanks.
function M.targets(path)
  local out = {}
  for line in io.lines(path) do
    local fields = {}
    for f in line:gmatch("%S+") do fields[#fields + 1] = f end
    if #fields > 0 then out[#out + 1] = fields end
  end
  return out
end

function M.done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d seconds=%.3f rps=%.1f p50_us=%d p90_us=%d p99_us=%d max_us=%d errors=%d non2xx=%d\n",
    summary.requests, summary.duration / 1e6, summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(90), latency:percentile(99), latency.max,
    e.connect + e.read + e.write + e.timeout, e.status))
end

return M
