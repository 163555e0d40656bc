#!/bin/sh
# Stops the peer that start-httppeer.sh started in <folder>:
#   stop-httppeer.sh <folder>
# Fails when the peer's log holds a sanitizer report, so that findings inside the peer
# reach the test results.
set -eu
dir=$1

if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    # Only the process that was started with this pid file, never a stranger that reuses the number.
    if tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF "$dir/pid"; then
        kill -TERM "$pid"
        tries=0
        # Gone, or a zombie: its parent was the start script, so reaping is up to whoever adopted it.
        while kill -0 "$pid" 2>/dev/null && [ "$(sed 's/.*) \(.\).*/\1/' "/proc/$pid/stat" 2>/dev/null)" != Z ]; do
            tries=$((tries + 1))
            if [ "$tries" -gt 200 ]; then
                echo "the HTTP peer did not stop within 20 s; killed" >&2
                kill -KILL "$pid"
                exit 1
            fi
            sleep 0.1
        done
    fi
    rm -f "$dir/pid" "$dir/port"
fi

if [ -f "$dir/log" ] && grep -Eq 'ERROR: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|WARNING: ThreadSanitizer|runtime error:' "$dir/log"; then
    echo "the HTTP peer reported:" >&2
    cat "$dir/log" >&2
    exit 1
fi
