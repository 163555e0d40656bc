#!/bin/sh
# Starts the loopback HTTP peer that a ctest run shares (the "httppeer" fixture):
#   start-httppeer.sh <peer program> <folder>
# In the folder the peer writes "port" once it listens and "pid"; "log" takes its output
# and "root" is the folder it serves. stop-httppeer.sh <folder> ends it.
set -eu
peer=$1
dir=$2
here=$(dirname "$0")

mkdir -p "$dir"
# A peer left behind by an interrupted run goes first.
sh "$here/stop-httppeer.sh" "$dir" >/dev/null 2>&1 || true
rm -rf "$dir/root" "$dir/port" "$dir/log"
mkdir -p "$dir/root"

# Detached from ctest: a session of its own and no inherited output, which ctest would
# wait on until the peer ends.
setsid "$peer" --root "$dir/root" --port-file "$dir/port" --pid-file "$dir/pid" --verbose \
    </dev/null >"$dir/log" 2>&1 &

tries=0
while [ ! -s "$dir/port" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ]; then
        echo "the HTTP peer did not report its port within 30 s:" >&2
        cat "$dir/log" >&2
        exit 1
    fi
    sleep 0.1
done
echo "HTTP peer on 127.0.0.1:$(cat "$dir/port"), pid $(cat "$dir/pid"), log $dir/log"
