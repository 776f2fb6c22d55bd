-- wrk script of bench/fastcgi: each thread stops after WRK_LIMIT responses
-- (the run is bounded in count as well as by wrk's -d in time), and the
-- summary is printed as one line of name=value fields.
local limit = tonumber(os.getenv("WRK_LIMIT") or "100000")
local seen = 0

function response(status, headers, body)
  seen = seen + 1
  if seen >= limit then
    wrk.thread:stop()
  end
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "requests=%d duration_us=%d p50_us=%d p99_us=%d errors=%d\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
    e.connect + e.read + e.write + e.status + e.timeout))
end
