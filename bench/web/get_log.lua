-- The log page's poll of the live log.
wrk.method = "POST"
wrk.body = '{"token":"0123456789abcdef","prelasttime":0}'
wrk.headers["Content-Type"] = "application/json"
