#!/usr/bin/env bash
# Shows the launcher doing its whole job on this machine.
#   scripts/run-launcher.sh [LAUNCHER_ARGUMENT...]
#   scripts/run-launcher.sh --service URL [LAUNCHER_ARGUMENT...]
#   scripts/run-launcher.sh --help
# Installs what is needed and builds the launcher (build/release), publishes a demo client and a
# launcher build, serves them with nginx on 127.0.0.1 and starts the launcher from an application
# bundle whose settings point at that service. With a display the package list opens (download,
# play, verify); without one the launcher runs in a virtual X server with --first-launch: it
# installs the demo client and starts it, and the script prints what happened. Every run publishes
# a changed demo build, so the next run shows an update that fetches only the changed chunks.
# --service URL starts the launcher against another update service (URL: its launcher
# configuration document) instead; nothing is published. Other arguments go to the launcher.
# State (published builds, the launcher's private home with the installed client and the log) is
# kept in build/demo. Environment: ORVANE_DEMO_BUILD=DIR uses an existing build folder (no setup,
# no build), ORVANE_DEMO_STATE=DIR another state folder, ORVANE_DEMO_DATA_MIB the size of the demo
# client's data file (default 40).
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; }
usage_error() {
  echo "run-launcher.sh: $1" >&2
  echo "usage: scripts/run-launcher.sh [--service URL] [LAUNCHER_ARGUMENT...] | --help" >&2
  exit 2
}

service=""
launcher_arguments=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --service)
      [ $# -ge 2 ] || usage_error "--service needs the address of a launcher configuration"
      service="$2"; shift 2 ;;
    --service=*) service="${1#--service=}"; shift ;;
    --) shift; launcher_arguments+=("$@"); break ;;
    *) launcher_arguments+=("$1"); shift ;;
  esac
done
if [ -n "$service" ] && ! [[ "$service" =~ ^https?://[^/]+ ]]; then
  usage_error "--service '$service' is not an http or https address"
fi
data_mib="${ORVANE_DEMO_DATA_MIB:-40}"
[[ "$data_mib" =~ ^[0-9]+$ ]] && [ "$data_mib" -ge 1 ] && [ "$data_mib" -le 4096 ] ||
  usage_error "ORVANE_DEMO_DATA_MIB='$data_mib' is not a size in MiB between 1 and 4096"

headless=0
[ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && headless=1

# --- the build ------------------------------------------------------------------------------------
if [ -n "${ORVANE_DEMO_BUILD:-}" ]; then
  build="$(cd "$ORVANE_DEMO_BUILD" && pwd)"
else
  scripts/setup.sh
  echo "== building the launcher and orvane-publish into build/release"
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON >/dev/null
  cmake --build build/release -j "$(nproc)" --target OrvaneLauncher orvane-publish
  build="$repo/build/release"
fi
launcher="$build/launcher/OrvaneLauncher"
tool="$build/tools/orvane-publish/orvane-publish"
for program in "$launcher" "$tool"; do
  [ -x "$program" ] || { echo "run-launcher.sh: $program is missing; was the build successful?" >&2; exit 1; }
done

# --- the state folder, the launcher's private home ---------------------------------------------
state="${ORVANE_DEMO_STATE:-$repo/build/demo}"
mkdir -p "$state"
state="$(cd "$state" && pwd)"
exec 9>"$state/.lock"
flock -n 9 || { echo "run-launcher.sh: another run uses $state" >&2; exit 1; }
if [ -n "$service" ]; then
  place="$state/service" # the launcher and its data for another service, apart from the demo's
else
  place="$state"
fi
home="$place/home"
mkdir -p "$home/home" "$home/data" "$home/config" "$home/cache" "$home/runtime" "$home/tmp"
chmod 700 "$home/runtime"
export HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
export XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp"
data_folder="$XDG_DATA_HOME/Kettrel GmbH/Orvane Online"
log="$data_folder/OrvaneLauncher.log"
client_output="$state/client-output.log"
export DEMO_CLIENT_OUTPUT="$client_output" # the demo client appends what it prints here

# --- stopping what this script started -----------------------------------------------------------
# nginx and the launcher (with its virtual X server) run in process groups of their own; ending a
# group ends everything in it.
server_group=""
launcher_group=""
stop_group() {
  local group="$1"
  [ -n "$group" ] || return 0
  kill -TERM -- "-$group" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 -- "-$group" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL -- "-$group" 2>/dev/null || true
}
cleanup() {
  stop_group "$launcher_group"
  launcher_group=""
  stop_group "$server_group"
  server_group=""
}
trap cleanup EXIT
trap 'echo; echo "run-launcher.sh: interrupted; stopping what it started" >&2; cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

os=linux
[ "$(uname -s)" = Darwin ] && os=macos
arch="$(uname -m)"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
megabytes() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1000000 }'; }

# --- publishing the demo client and the launcher build --------------------------------------------
web="$state/web"
if [ -z "$service" ]; then
  run=$(( $(cat "$state/run-count" 2>/dev/null || echo 0) + 1 ))
  version="1.$run.0"
  source_build="$state/client-build"
  echo "== publishing demo client build $version (a ${data_mib} MiB data file; each later build changes 1 MiB of it)"
  mkdir -p "$source_build/Contents/MacOS" "$source_build/data"
  cat > "$source_build/Contents/MacOS/orvane-client" <<SCRIPT
#!/bin/sh
# The demo client: says that it was started, where and with which arguments.
line="Orvane Online demo client $version started in \$(pwd) with arguments: \$*"
echo "\$line"
if [ -n "\${DEMO_CLIENT_OUTPUT:-}" ]; then echo "\$line" >> "\$DEMO_CLIENT_OUTPUT"; fi
SCRIPT
  chmod +x "$source_build/Contents/MacOS/orvane-client"
  echo "Orvane Online demo client, build $version" > "$source_build/readme.txt"
  # The same bytes for the same build on every machine: build 1 is seeded noise, every later build
  # replaces one more MiB (at its own place) with noise of its own.
  python3 - "$source_build/data/world.pak" "$data_mib" "$run" <<'PY'
import random, sys
path, mib, run = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "wb") as out:
    out.write(random.Random(1).randbytes(mib << 20))
    for build in range(2, run + 1):
        offset = ((build - 2) * 5 + 3) % max(1, mib - 1)
        out.seek(offset << 20)
        out.write(random.Random(1000 + build).randbytes(min(1 << 20, (mib - offset) << 20)))
PY
  # Units already in the output folder are reused, so a later build adds only its changed chunks.
  "$tool" package "$source_build" "$web/client" --version "$version" \
    --executable Contents/MacOS/orvane-client --parameter -windowed --assets 'data/*' --codec 3 >/dev/null
  # The launcher build has the running launcher's version, so it is current and no self update runs.
  launcher_version="$(sed -n 's/.*LAUNCHER_VERSION = QStringLiteral("\(.*\)").*/\1/p' launcher/src/launcher/version.h)"
  mkdir -p "$state/launcher-build/Contents/MacOS"
  cp "$launcher" "$state/launcher-build/Contents/MacOS/OrvaneLauncher"
  "$tool" package "$state/launcher-build" "$web/launcher" --version "$launcher_version" \
    --executable Contents/MacOS/OrvaneLauncher --codec 3 >/dev/null
  rm -f "$web/vammetadata.json"
  "$tool" catalogue "$web/vammetadata.json" --launcher --name "Orvane Launcher" --os "$os" --arch "$arch" \
    --package "$web/launcher/package.json" >/dev/null
  "$tool" catalogue "$web/vammetadata.json" --name "Orvane Online" --directory OrvaneOnline \
    --os "$os" --arch "$arch" --install-automatically yes \
    --package "$web/client/package.json" --assets "$web/client/assets.json" >/dev/null
  echo "$run" > "$state/run-count"
  build_bytes="$(find "$source_build" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')"

  # --- serving it -------------------------------------------------------------------------------
  server="$state/server"
  mkdir -p "$server/logs" "$server/temp"
  : > "$server/access.log" # this run's requests only
  port="$(free_port)"
  user=""
  [ "$(id -u)" -eq 0 ] && user="user root;"
  cat > "$server/nginx.conf" <<CONF
$user
worker_processes 1;
pid $server/nginx.pid;
error_log $server/logs/error.log warn;
events { worker_connections 256; }
http {
  log_format demo '\$request_uri \$status \$body_bytes_sent';
  access_log $server/access.log demo;
  default_type application/octet-stream;
  sendfile on;
  client_body_temp_path $server/temp/body;
  proxy_temp_path $server/temp/proxy;
  fastcgi_temp_path $server/temp/fastcgi;
  uwsgi_temp_path $server/temp/uwsgi;
  scgi_temp_path $server/temp/scgi;
  server { listen 127.0.0.1:$port; root $web; }
}
CONF
  setsid /usr/sbin/nginx -p "$server" -c "$server/nginx.conf" -e "$server/logs/error.log" \
    -g 'daemon off;' 9>&- &
  server_group=$!
  url="http://127.0.0.1:$port/vammetadata.json"
  for _ in $(seq 100); do curl -sf -o /dev/null "$url" && break; sleep 0.1; done
  if ! curl -sf -o /dev/null "$url"; then
    echo "run-launcher.sh: nginx did not start serving $web:" >&2
    cat "$server/logs/error.log" >&2 || true
    exit 1
  fi
  echo "== serving it at http://127.0.0.1:$port/ (nginx; requests logged in $server/access.log)"
  : > "$server/access.log" # the check above is not the launcher's
else
  url="$service"
  echo "== the launcher against $url"
fi

# --- the launcher in its bundle ------------------------------------------------------------------
bundle="$place/Orvane Online.app"
exe="$bundle/Contents/MacOS/OrvaneLauncher"
mkdir -p "$bundle/Contents/MacOS"
cp "$launcher" "$exe"
# The built-in settings with the address of the service in place of the publisher's.
sed "s#^launcherConfiguration=.*#launcherConfiguration=$url#" \
  launcher/resources/settings/launchersettings.ini > "$bundle/Contents/MacOS/launchersettings.ini"

: > "$client_output"
started_at="$(date +%s)"
status=0
if [ "$headless" = 1 ]; then
  echo "== starting the launcher in a virtual X server: $exe --first-launch ${launcher_arguments[*]}"
  # Nobody could answer a message box there: each box is logged and answered at once.
  export ORVANE_LAUNCHER_CLOSE_DIALOGS=1
  # The search for a free display starts at a random number, so that runs started at the same
  # moment (tests, other users) rarely pick the same one.
  setsid xvfb-run -a -n "$(( 100 + RANDOM % 800 ))" "$exe" --first-launch "${launcher_arguments[@]}" \
    > "$place/launcher-output.log" 2>&1 9>&- &
else
  [ ${#launcher_arguments[@]} -gt 0 ] || launcher_arguments=(--show-ui)
  echo "== starting the launcher: $exe ${launcher_arguments[*]}"
  echo "   (its window lists the demo client: download, play, and Verify on a right click)"
  setsid "$exe" "${launcher_arguments[@]}" > "$place/launcher-output.log" 2>&1 9>&- &
fi
launcher_group=$!
wait "$launcher_group" || status=$?
launcher_group=""

# The client runs on its own after the launcher has ended: give it a moment to say its line.
if grep -q "Client started:" "$log" 2>/dev/null; then
  for _ in $(seq 100); do [ -s "$client_output" ] && break; sleep 0.1; done
fi
seconds=$(( $(date +%s) - started_at ))

echo
echo "== what happened (the launcher ran ${seconds} s)"
ending="$(grep 'Launcher ends with exit code' "$log" 2>/dev/null | tail -n 1 | sed 's/.*Info: //; s/  *Thread:.*//' || true)"
echo "launcher exit code: $status${ending:+ (log: $ending)}"
if [ -s "$client_output" ]; then
  echo "client output:"
  sed 's/^/  /' "$client_output"
elif [ -z "$service" ] && [ "$headless" = 1 ]; then
  echo "the demo client was not started"
fi
if [ -z "$service" ]; then
  read -r client_bytes client_requests < <(awk '$1 ~ /^\/client\// { s += $3; n++ } END { print s + 0, n + 0 }' \
    "$server/access.log")
  read -r all_bytes all_requests < <(awk '{ s += $3; n++ } END { print s + 0, n + 0 }' "$server/access.log")
  echo "fetched from the service: $client_bytes bytes of the client ($(megabytes "$client_bytes"), $client_requests requests) for build $version of $build_bytes bytes ($(megabytes "$build_bytes")); $all_bytes bytes in $all_requests requests in all"
  if [ "$run" -gt 1 ] && [ "$client_bytes" -lt "$build_bytes" ]; then
    echo "  (build $version changed 1 MiB of the data file; unchanged chunks stayed on disk)"
  else
    echo "  (run this command again: the next build changes 1 MiB, and the update fetches only the chunks around it)"
  fi
fi
if [ "$status" -ne 0 ] && [ -s "$place/launcher-output.log" ]; then
  echo "launcher output:"
  tail -n 20 "$place/launcher-output.log" | sed 's/^/  /'
fi
echo "log: $log"
[ -f "${log%.log}.previous.log" ] && echo "previous run's log: ${log%.log}.previous.log"
echo "key lines:"
grep -E 'Settings file|Configuration URL|Self update check|installOrUpdatePackage|Client started|Launcher ends|Critical' \
  "$log" 2>/dev/null | sed 's/^[^)]*) //; s/  *Thread:.*//; s/^/  /' || echo "  (no log file)"
echo "state: $state (remove it to start afresh)"
if [ "$status" -eq 0 ] && [ -z "$service" ] && [ "$headless" = 1 ] && [ ! -s "$client_output" ]; then
  status=1
fi
exit "$status"
