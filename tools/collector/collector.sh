#!/usr/bin/env bash
# The analytics collector: the HTTP test peer (tools/httppeer) scripted as every analytics
# host at once. It answers the collection endpoint's posts (/submit/WYND_APP) and the
# measurement-protocol hits (/collect) with 204, and the geo-IP GET (/geoip) with 204 and
# its X-Geoip headers; the peer records all of them.
#
#   collector.sh script <port> [<stall-ms>]   script the peer on 127.0.0.1:<port>; with
#                                            stall-ms, posts and hits wait that long
#                                            before any answer (a collector that stalls)
#   collector.sh count <port>                print "posts=<n> hits=<m>"
set -euo pipefail

usage() { echo "usage: collector.sh script <port> [<stall-ms>] | count <port>" >&2; exit 2; }
[ $# -ge 2 ] || usage
command=$1
port=$2
case "$port" in '' | *[!0-9]*) usage ;; esac
base="http://127.0.0.1:$port"

script_path() { # JSON script
  local answer
  answer=$(curl -sS --fail-with-body --max-time 10 -X POST --data-binary "$1" "$base/_peer/script") ||
    { echo "collector: the peer refused a script: $answer" >&2; exit 1; }
}

count_path() { # path
  curl -sS --fail --max-time 10 "$base/_peer/requests?prefix=$1" |
    python3 -c 'import json, sys; print(len(json.load(sys.stdin)["requests"]))'
}

case "$command" in
  script)
    [ $# -le 3 ] || usage
    stall=${3:-0}
    case "$stall" in *[!0-9]*) usage ;; esac
    delay=""
    [ "$stall" = 0 ] || delay=", \"delayMs\": $stall"
    script_path "{\"path\": \"/submit/WYND_APP\", \"status\": 204$delay}"
    script_path "{\"path\": \"/collect\", \"status\": 204$delay}"
    script_path '{"path": "/geoip", "status": 204, "headers": {"X-Geoip-Region": "US", "X-Geoip-Country": "US"}}'
    ;;
  count)
    [ $# -eq 2 ] || usage
    echo "posts=$(count_path /submit/WYND_APP) hits=$(count_path /collect)"
    ;;
  *) usage ;;
esac
