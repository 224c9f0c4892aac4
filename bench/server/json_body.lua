-- wrk script: every request carries the JSON body given in WRK_BODY (GET by default), and the
-- figures come out on one line that load.sh reads. With WRK_SPREAD=N, each request instead asks
-- "/world" for a window centred at a random column within N of the origin.
local body = os.getenv("WRK_BODY")
local spread = tonumber(os.getenv("WRK_SPREAD") or "")
if body ~= nil and body ~= "" then
    wrk.method = os.getenv("WRK_METHOD") or "GET"
    wrk.body = body
    wrk.headers["Content-Type"] = "application/json"
end

if spread ~= nil then
    math.randomseed(os.time() + math.floor(os.clock() * 1e6))
    request = function()
        local x = math.random(-spread, spread)
        local y = math.random(-spread, spread)
        return wrk.format(nil, nil, nil,
            string.format('{"position":{"x":%d,"y":%d,"z":0}}', x, y))
    end
end

function done(summary, latency, requests)
    local seconds = summary.duration / 1e6
    local errors = summary.errors
    io.write(string.format(
        "RESULT rps=%.0f bytes_per_s=%.0f p50_us=%d p90_us=%d p99_us=%d p999_us=%d " ..
        "socket_errors=%d non_2xx=%d\n",
        summary.requests / seconds, summary.bytes / seconds,
        latency:percentile(50), latency:percentile(90), latency:percentile(99),
        latency:percentile(99.9),
        errors.connect + errors.read + errors.write + errors.timeout, errors.status))
end
