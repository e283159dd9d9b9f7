#!/usr/bin/env bash
# bench/load.sh [--duration S] [BIN]
#
# Loads the service and a stock nginx side by side with wrk, on 127.0.0.1 only, serving the same
# files from one temporary fixture directory, and prints req/s and p99 latency for both.
# BIN defaults to build/default/service/vostrend_api. Installs nginx, wrk and curl when missing.
# Scenarios, each `wrk -t4 -d S --latency`, nginx then the service:
#   /check at 64 connections, /avatars/s512.jpg, s16k.jpg, s256k.jpg at 64, s512.jpg at 512.
# On 8+ CPUs wrk runs on the first 4 allowed CPUs and both servers on the next 4, so the load
# generator does not compete with the servers. Every process started here is ended by its pid.
set -euo pipefail
# A failing wrk inside a command substitution must end the script too.
shopt -s inherit_errexit

root=$(cd "$(dirname "$0")/.." && pwd)
duration=10
bin=
while (($#)); do
  case $1 in
    --duration)
      duration=${2:?--duration needs seconds}
      shift 2
      ;;
    -h | --help)
      sed -n '2,10s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    -*)
      echo "load.sh: unknown option $1" >&2
      exit 2
      ;;
    *)
      bin=$1
      shift
      ;;
  esac
done
[[ $duration =~ ^[1-9][0-9]*$ ]] || { echo "load.sh: --duration takes whole seconds" >&2; exit 2; }
bin=${bin:-$root/build/default/service/vostrend_api}
[[ -x $bin ]] || { echo "load.sh: no executable $bin (build it first)" >&2; exit 1; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")

# --- tools -------------------------------------------------------------------------------------
missing=()
[[ -x /usr/sbin/nginx ]] || missing+=(nginx)
command -v wrk >/dev/null || missing+=(wrk)
command -v curl >/dev/null || missing+=(curl)
if ((${#missing[@]})); then
  ((EUID == 0)) || { echo "load.sh: install ${missing[*]} (needs root)" >&2; exit 1; }
  echo "load.sh: installing ${missing[*]}" >&2
  # The nginx package would start its system service on port 80; forbid service starts meanwhile.
  made_policy=
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    made_policy=1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
  [[ -z $made_policy ]] || rm -f /usr/sbin/policy-rc.d
fi

# --- CPUs --------------------------------------------------------------------------------------
# The CPUs this process may use, from a list such as "0-3,8-11".
allowed=()
IFS=, read -ra ranges <<<"$(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status)"
for r in "${ranges[@]}"; do
  for ((c = ${r%-*}; c <= ${r#*-}; c++)); do allowed+=("$c"); done
done
wrk_pin=()
server_pin=()
server_cpus=${#allowed[@]}
if ((${#allowed[@]} >= 8)); then
  wrk_pin=(taskset -c "$(IFS=,; echo "${allowed[*]:0:4}")")
  server_pin=(taskset -c "$(IFS=,; echo "${allowed[*]:4:4}")")
  server_cpus=4
fi
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

# --- fixtures and servers ----------------------------------------------------------------------
work=$(mktemp -d /tmp/vostrend-load.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/files/avatars"
for f in s512:512 s16k:16384 s256k:262144; do
  head -c "${f#*:}" /dev/urandom >"$work/files/avatars/${f%%:*}.jpg"
done
printf '%s' '{"detail":"I'"'"'m alright, thank you"}' >"$work/files/check.json"
# nginx drops its workers' rights to "nobody", which must reach the files.
chmod 755 "$work"
chmod -R a+rX "$work/files"

# A port nothing listens on yet, from $1 upwards.
free_port() {
  local port=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do ((port++)); done
  echo "$port"
}
nginx_port=$(free_port 18480)
service_port=$(free_port $((nginx_port + 1)))

cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes $server_cpus;
pid $work/nginx.pid;
events { worker_connections 4096; }
http {
  access_log $work/nginx-access.log;
  sendfile on;
  # As the service: a keep-alive connection is never closed for its number of requests.
  keepalive_requests 1000000000;
  client_body_temp_path $work/nginx-body;
  proxy_temp_path $work/nginx-proxy;
  fastcgi_temp_path $work/nginx-fastcgi;
  uwsgi_temp_path $work/nginx-uwsgi;
  scgi_temp_path $work/nginx-scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/files;
    location /avatars/ { types { } default_type image/jpg; }
    location = /check {
      types { }
      default_type "application/json; charset=utf-8";
      alias $work/files/check.json;
    }
  }
}
EOF
"${server_pin[@]}" /usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -e "$work/nginx-error.log" &
pids+=($!)
# The service logs every request to standard output, as nginx does to its access log; appending
# lets each scenario truncate the file.
(cd "$work/files" && HOST=127.0.0.1 PORT=$service_port VOSTREND_MODE=release \
  exec "${server_pin[@]}" "$bin" >>"$work/service.log" 2>"$work/service.err") &
pids+=($!)

# Both must answer every path with exactly the fixture's bytes before any load.
paths=(/check /avatars/s512.jpg /avatars/s16k.jpg /avatars/s256k.jpg)
fixture() { [[ $1 == /check ]] && echo "$work/files/check.json" || echo "$work/files$1"; }
for port in "$nginx_port" "$service_port"; do
  for ((i = 0; i < 50; i++)); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/check" && break
    sleep 0.1
  done
  for path in "${paths[@]}"; do
    status=$(curl -s --max-time 5 -o "$work/answer" -w '%{http_code}' \
      "http://127.0.0.1:$port$path" || true)
    if [[ $status != 200 ]] || ! cmp -s "$work/answer" "$(fixture "$path")"; then
      echo "load.sh: port $port answered $path with status ${status:-none} or other bytes" >&2
      tail -n 5 "$work/nginx-error.log" "$work/service.err" >&2 2>/dev/null || true
      exit 1
    fi
  done
done

# --- load --------------------------------------------------------------------------------------
# Runs wrk; prints "req/s p99-ms requests errors".
load() { # port path connections seconds
  local out
  out=$(timeout $(($4 + 30)) "${wrk_pin[@]}" wrk -t4 -c"$3" -d"$4s" --latency \
    "http://127.0.0.1:$1$2")
  awk '
    /^ +99%/ { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
               p99 = v * (u == "us" ? 0.001 : u == "s" ? 1000 : u == "m" ? 60000 : 1) }
    / requests in / { requests = $1 }
    /^Requests\/sec:/ { rps = $2 }
    /Non-2xx/ { errors += $NF }
    /Socket errors:/ { gsub(/[^0-9 ]/, " "); errors += $1 + $2 + $3 + $4 }
    END { printf "%.0f %.2f %d %d\n", rps, p99, requests, errors }' <<<"$out"
}

# Warm-up: page cache, lazily started threads, allocators.
for port in "$nginx_port" "$service_port"; do load "$port" /avatars/s512.jpg 64 1 >/dev/null; done
: >"$work/nginx-access.log"
: >"$work/service.log"

scenarios=(/check@64 /avatars/s512.jpg@64 /avatars/s16k.jpg@64 /avatars/s256k.jpg@64
  /avatars/s512.jpg@512)
echo "wrk -t4 -d${duration}s --latency on CPUs ${wrk_pin[2]:-any}; servers on CPUs" \
  "${server_pin[2]:-any} (nginx: $server_cpus workers); $(basename "$bin")=$bin"
printf '%-20s %5s | %10s %8s | %10s %8s | %6s\n' scenario conns "nginx r/s" "p99 ms" \
  "vostrend" "p99 ms" ratio
for scenario in "${scenarios[@]}"; do
  path=${scenario%@*}
  conns=${scenario#*@}
  result=$(load "$nginx_port" "$path" "$conns" "$duration")
  read -r nginx_rps nginx_p99 nginx_requests nginx_errors <<<"$result"
  result=$(load "$service_port" "$path" "$conns" "$duration")
  read -r service_rps service_p99 service_requests service_errors <<<"$result"
  sleep 0.3 # the last log lines may still be on their way to the files
  note=
  ((nginx_errors == 0)) || note+=" nginx-errors=$nginx_errors"
  ((service_errors == 0)) || note+=" vostrend-errors=$service_errors"
  # wrk counts only completed answers, so the log may hold a few more lines, never fewer.
  logged=$(wc -l <"$work/service.log")
  ((logged >= service_requests)) || note+=" vostrend-logged-only=$logged/$service_requests"
  logged=$(wc -l <"$work/nginx-access.log")
  ((logged >= nginx_requests)) || note+=" nginx-logged-only=$logged/$nginx_requests"
  : >"$work/nginx-access.log"
  : >"$work/service.log"
  ratio=$(awk -v a="$service_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", b ? a / b : 0 }')
  printf '%-20s %5s | %10s %8s | %10s %8s | %6s%s\n' "$path" "$conns" "$nginx_rps" "$nginx_p99" \
    "$service_rps" "$service_p99" "$ratio" "$note"
done
echo "ratio: vostrend req/s / nginx req/s"
