-- A small web command, as the card's pages send them.
wrk.method = "POST"
wrk.body = '{"token":"0123456789abcdef","channel":0}'
wrk.headers["Content-Type"] = "application/json"
