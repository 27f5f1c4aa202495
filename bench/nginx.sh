# Sourced by the benchmark scripts: a private nginx on 127.0.0.1 serving WORK/www.

# start_nginx WORK WORKERS: writes WORK/nginx.conf (a free port of 127.0.0.1, sendfile, every temporary
# and log path inside WORK), starts nginx in the foreground as a child of the script and sets
# nginx_pid and nginx_port; the process joins bench_pids (bench/common.sh), so it is stopped on exit. The
# caller waits until it answers.
start_nginx() {
    local work=$1 workers=$2
    mkdir -p "$work/logs" "$work/tmp"
    nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
    cat >"$work/nginx.conf" <<CONF
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $work/tmp/body;
    proxy_temp_path $work/tmp/proxy;
    fastcgi_temp_path $work/tmp/fastcgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    scgi_temp_path $work/tmp/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
    }
}
CONF
    nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
    nginx_pid=$!
    bench_pids+=("$nginx_pid")
}
