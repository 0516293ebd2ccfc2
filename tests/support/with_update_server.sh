#!/bin/sh
# Runs a command with the updater's test server up on loopback; the command finds it
# through ONDARA_TEST_UPDATE_DIR (its folder: www/, cert.pem, requests.log) and
# ONDARA_TEST_UPDATE_PORT.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/ondara-update-server.XXXXXX")
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" "$here/update_server.py" "$dir" >/dev/null 2>"$dir/server.err" &
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$dir"' EXIT INT TERM
i=0
while [ ! -f "$dir/port" ]; do
  i=$((i + 1))
  if [ $i -gt 300 ] || ! kill -0 $server 2>/dev/null; then
    echo "the update test server did not start:" >&2
    cat "$dir/server.err" >&2
    exit 1
  fi
  sleep 0.1
done
ONDARA_TEST_UPDATE_DIR=$dir ONDARA_TEST_UPDATE_PORT=$(cat "$dir/port")
export ONDARA_TEST_UPDATE_DIR ONDARA_TEST_UPDATE_PORT
status=0
"$@" || status=$?
exit $status
