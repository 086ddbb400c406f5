#!/usr/bin/env bash
# Builds the Debian package from a configured build folder and checks it:
# the desktop entry and the metadata validate, lintian finds no error, and the
# program installed into a staging folder starts: its window appears under
# Xvfb and it asks a local server for its start page.
#   scripts/package-check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

cmake --build "$build" -j2 >/dev/null
rm -f "$build"/gleaner_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/gleaner_*.deb)
echo "package: $deb"

stage=$(mktemp -d)
workdir=$(mktemp -d)
xvfb=""
server=""
program=""
trap 'kill $program $server $xvfb 2>/dev/null || true; rm -rf "$stage" "$workdir"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

desktop-file-validate "$stage/usr/share/applications/org.gleaner.Gleaner.desktop"
appstreamcli validate --no-net "$stage/usr/share/metainfo/org.gleaner.Gleaner.metainfo.xml" >/dev/null
lintian --fail-on error "$deb" 2>/dev/null
echo "desktop entry, metadata and lintian: ok"

# A local server that the browser uses as its proxy, so the start page's
# real host name is asked of it; it writes down every request it gets.
port_file="$workdir/port"
python3 - "$workdir/requests" "$port_file" <<'PY' &
import http.server, sys
log, port_file = sys.argv[1], sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        body = b'<!DOCTYPE html><html><head><meta charset="utf-8"><title>home</title></head><body>home</body></html>'
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
open(port_file, "w").write(str(server.server_address[1]))
server.serve_forever()
PY
server=$!
for _ in $(seq 1 50); do [ -s "$port_file" ] && break; sleep 0.1; done
port=$(cat "$port_file")

display=:$((110 + RANDOM % 9))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY=$display QTWEBENGINE_DISABLE_SANDBOX=1 \
  QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --proxy-server=http://127.0.0.1:$port" \
  "$stage/usr/bin/gleaner" >"$workdir/program.log" 2>&1 &
program=$!

window=""
asked=""
for _ in $(seq 1 300); do
  [ -z "$window" ] && window=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null | awk '/拾穗/ {print $1; exit}')
  grep -q '^http://www.baidu.com/' "$workdir/requests" 2>/dev/null && asked=yes
  [ -n "$window" ] && [ -n "$asked" ] && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$window" ] || [ -z "$asked" ]; then
  echo "the installed program did not start: window '${window:-none}', start page asked: ${asked:-no}" >&2
  cat "$workdir/program.log" >&2
  exit 1
fi
echo "installed program: window $window shown, start page asked of the local server"
