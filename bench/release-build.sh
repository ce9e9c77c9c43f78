# shellcheck shell=bash
# Sourced by the bench scripts (which set $here): how they stop when they
# cannot measure, their one Release build, their private nginx's
# configuration and their medians.

# fail WHAT: the bench cannot measure; stop.
fail() {
  echo "bench: cannot measure: $*" >&2
  exit 1
}

# release_build DIR LOG GUI TARGET...: configures DIR as a Release (-O2) tree
# of the measured programs (the window with GUI ON; ccache where there is
# one) and builds the targets, with the output in LOG.
release_build() {
  local build=$1 log=$2 gui=$3
  shift 3
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  echo "bench: building Release into $build" >&2
  mkdir -p "$build"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=ON -DKORVANE_BUILD_GUI="$gui" "${launcher[@]}" \
    >"$log" 2>&1 || { tail -20 "$log" >&2; fail "configure"; }
  cmake --build "$build" -j "$(nproc)" --target "$@" >>"$log" 2>&1 ||
    { tail -20 "$log" >&2; fail "build"; }
}

# nginx_conf WORK SERVER-LINES: the configuration of a private nginx whose pid,
# logs and temporary folders are in WORK (WORK/nginx-temp must exist), with one
# server block of SERVER-LINES; written to WORK/nginx.conf.
nginx_conf() {
  cat >"$1/nginx.conf" <<EOF
worker_processes 1;
pid $1/nginx.pid;
error_log $1/nginx-error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $1/nginx-temp/body;
  proxy_temp_path $1/nginx-temp/proxy;
  fastcgi_temp_path $1/nginx-temp/fastcgi;
  uwsgi_temp_path $1/nginx-temp/uwsgi;
  scgi_temp_path $1/nginx-temp/scgi;
  default_type application/octet-stream;
  server {
$2
  }
}
EOF
}

# median: of the numbers on standard input, one or more a line; "nan" for none.
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{v[NR]=$1} END {if (NR==0) print "nan"; else if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
