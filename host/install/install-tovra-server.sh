#!/bin/sh
# Tovra server setup for Linux: any distribution with systemd, on x86-64 or ARM64.
#
# Installs tovra-server as a service that starts by itself (also after a reboot),
# lets its UDP port through the firewall and prints the owner link and an invite link.
#
# Usage: sudo sh install-tovra-server.sh --binary ./tovra-server-linux-x86_64
#
# Options:
#   --binary FILE        the tovra-server program for this machine (required)
#   --public-host HOST   IP address or domain name friends connect to (default: detected)
#   --name NAME          name for a new community (default: My Tovra Server)
#   --port PORT          UDP port to use (default: 7766)
#   --restore FILE       put back a server from a backup (a .tar of tovra.db, files/ and its
#                        identity, as Tovra's "Restore from a backup" makes). Whatever is
#                        already here is kept in /var/lib/tovra-server-before-restore-<time>.
#   -h, --help           show this help
#
# Running it again updates the program and keeps the community and its messages, which
# live in /var/lib/tovra-server.
set -eu

step() { printf '==> %s\n' "$1"; }
warn() { printf 'WARNING: %s\n' "$1"; }
die() {
  printf 'ERROR: %s\n' "$1"
  exit 1
}
detail() { printf '    %s\n' "$1"; }
have() { command -v "$1" >/dev/null 2>&1; }

DATA=/var/lib/tovra-server
PROGRAM=/usr/local/bin/tovra-server
UNIT=/etc/systemd/system/tovra-server.service

# 1. Root, else the same script with the same arguments through sudo.
if [ "$(id -u)" != 0 ]; then
  if have sudo; then
    exec sudo sh "$0" "$@"
  fi
  die "Run this as root (or with sudo)."
fi

# 2. Options.
BIN=""
HOST=""
NAME=""
PORT=7766
RESTORE=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      sed -n '2,20p' "$0"
      exit 0
      ;;
    --binary | --public-host | --name | --port | --restore)
      [ $# -ge 2 ] || die "$1 needs a value (see --help)"
      case "$1" in
        --binary) BIN=$2 ;;
        --public-host) HOST=$2 ;;
        --name) NAME=$2 ;;
        --port) PORT=$2 ;;
        --restore) RESTORE=$2 ;;
      esac
      shift 2
      ;;
    *) die "Unknown option: $1 (see --help)" ;;
  esac
done
[ -n "$BIN" ] || die "Use --binary to say where the tovra-server program is."
[ -f "$BIN" ] || die "$BIN doesn't exist."
case "$PORT" in
  '' | *[!0-9]*) die "--port must be a number." ;;
esac
while [ "${PORT#0}" != "$PORT" ]; do PORT=${PORT#0}; done
if [ -z "$PORT" ] || [ ${#PORT} -gt 5 ] || [ "$PORT" -gt 65535 ]; then
  die "--port must be a number."
fi

# 3. Machine checks.
ARCH=$(uname -m)
case "$ARCH" in
  x86_64 | amd64 | aarch64 | arm64) ;;
  *) die "This server's processor ($ARCH) isn't supported yet: Tovra needs a 64-bit x86 or ARM server." ;;
esac
[ -d /run/systemd/system ] ||
  die "This server doesn't run systemd, which the setup needs. Ubuntu, Debian, Fedora, Rocky, Alma and most VPS images do."

# 4. The program.
step "Installing the Tovra server program"
systemctl stop tovra-server >/dev/null 2>&1 || true
install -m 0755 "$BIN" "$PROGRAM"
if VERSION=$("$PROGRAM" --version 2>&1); then
  detail "$VERSION"
else
  die "The tovra-server program doesn't run on this machine ($ARCH): $VERSION"
fi

# 5. Account and data folder.
if ! id tovra-server >/dev/null 2>&1; then
  NOLOGIN=/bin/false
  if have nologin; then NOLOGIN=$(command -v nologin); fi
  if have useradd; then
    if getent group tovra-server >/dev/null 2>&1; then
      useradd --system --gid tovra-server --home-dir "$DATA" --no-create-home --shell "$NOLOGIN" tovra-server
    else
      useradd --system --user-group --home-dir "$DATA" --no-create-home --shell "$NOLOGIN" tovra-server
    fi
  elif have adduser; then
    adduser -S -D -H -h "$DATA" -s "$NOLOGIN" tovra-server
  else
    die "Couldn't create the tovra-server user: this system has no useradd or adduser."
  fi
fi
GROUP=$(id -gn tovra-server)
mkdir -p "$DATA"

# 6. Restore. Only plain files and folders are unpacked: a link or a device
# in the archive could reach outside the data folder.
if [ -n "$RESTORE" ]; then
  step "Putting the server back from its backup"
  [ -f "$RESTORE" ] || die "$RESTORE doesn't exist."
  if LISTING=$(tar -tvf "$RESTORE" 2>/dev/null); then :; else die "Couldn't unpack the backup."; fi
  if printf '%s\n' "$LISTING" | grep -q '^[^-d]'; then die "Couldn't unpack the backup."; fi
  CONTENT=$(ls -A "$DATA")
  if [ -n "$CONTENT" ]; then
    STAMP=$(date +%Y%m%d-%H%M%S)
    KEPT="$DATA-before-restore-$STAMP"
    cp -a "$DATA" "$KEPT" || die "Couldn't keep a copy of the server's current data."
    chmod 700 "$KEPT"
    detail "what was here before is kept in $KEPT"
  fi
  rm -f "$DATA/tovra.db" "$DATA/tovra.db-wal" "$DATA/tovra.db-shm"
  tar -x -f "$RESTORE" -C "$DATA" --no-same-owner --no-same-permissions || die "Couldn't unpack the backup."
  [ -f "$DATA/tovra.db" ] || die "The backup has no database in it."
  chown -R "tovra-server:$GROUP" "$DATA"
  detail "messages, members, roles, files and the server's identity are back"
fi

# 7. Ownership, on every run.
chown -R "tovra-server:$GROUP" "$DATA"
chmod 750 "$DATA"

# 8. Public address.
is_private() {
  case "$1" in
    '' | 10.* | 127.* | 192.168.*) return 0 ;;
    172.1[6-9].* | 172.2[0-9].* | 172.3[01].*) return 0 ;;
    100.6[4-9].* | 100.[7-9][0-9].* | 100.1[01][0-9].* | 100.12[0-7].*) return 0 ;;
  esac
  return 1
}
# Four dot-separated numbers 0-255.
is_ipv4() {
  case "$1" in
    '' | *[!0-9.]* | .* | *. | *..*) return 1 ;;
  esac
  old_ifs=$IFS
  IFS=.
  # shellcheck disable=SC2086 # split on the dots on purpose
  set -- $1
  IFS=$old_ifs
  [ $# -eq 4 ] || return 1
  for part in "$@"; do
    [ ${#part} -le 3 ] && [ "$part" -le 255 ] || return 1
  done
  return 0
}
# The answer of one echo service (empty when it gives none), blanks removed.
ask_echo() {
  if have curl && ANSWER=$(curl -4fsS --max-time 6 "$1" 2>/dev/null); then
    :
  elif have wget && ANSWER=$(wget -4qO- -T 6 "$1" 2>/dev/null); then
    :
  else
    ANSWER=""
  fi
  ANSWER=$(printf '%s' "$ANSWER" | tr -d ' \r\n')
}
if [ -z "$HOST" ]; then
  step "Finding this server's public address"
  ROUTE=$(ip -4 route get 1.1.1.1 2>/dev/null) || ROUTE=""
  HOST=$(printf '%s\n' "$ROUTE" | sed -n '/ src [0-9.]/{s/.* src \([0-9.]*\).*/\1/p;q;}')
  if is_private "$HOST"; then
    for service in https://api.ipify.org https://ipv4.icanhazip.com https://ifconfig.me/ip; do
      ask_echo "$service"
      if is_ipv4 "$ANSWER"; then
        HOST=$ANSWER
        break
      fi
    done
  fi
  if is_private "$HOST"; then
    die "Couldn't work out this server's public address. Run the setup again with --public-host <its IP address or domain name>."
  fi
  detail "$HOST"
fi

# 9. The community. Values go with "=" so that a name such as -=Gamers=- is
# not read as an option.
step "Setting up the community"
set -- --data "$DATA" --bind "0.0.0.0:$PORT" "--public-host=$HOST"
if [ -n "$NAME" ]; then set -- "$@" "--name=$NAME"; fi
set -- "$@" links
if have runuser; then
  if LINKS=$(runuser -u tovra-server -- "$PROGRAM" "$@" 2>&1); then :; else die "Couldn't set up the community: $LINKS"; fi
else
  if LINKS=$("$PROGRAM" "$@" 2>&1); then :; else die "Couldn't set up the community: $LINKS"; fi
  chown -R "tovra-server:$GROUP" "$DATA"
fi
link_line() { printf '%s\n' "$LINKS" | sed -n "s/^$1=//p" | sed -n 1p; }
OWNER=$(link_line TOVRA_OWNER_LINK)
INVITE=$(link_line TOVRA_INVITE_LINK)
CNAME=$(link_line TOVRA_NAME)
[ -n "$INVITE" ] || die "Couldn't set up the community: $LINKS"

# 10. Firewall.
step "Letting Tovra through the firewall (UDP port $PORT)"
OPENED=""
if have ufw && ufw status 2>/dev/null | grep -q '^Status: active'; then
  if ufw allow "$PORT/udp" comment "Tovra" >/dev/null 2>&1; then OPENED="ufw"; fi
fi
if have firewall-cmd && firewall-cmd --state >/dev/null 2>&1; then
  if firewall-cmd --quiet --permanent --add-port="$PORT/udp" && firewall-cmd --quiet --reload; then
    if [ -n "$OPENED" ]; then OPENED="$OPENED and firewalld"; else OPENED="firewalld"; fi
  fi
fi
NOT_SAVED="Opened UDP $PORT in iptables, but couldn't save the rule; it may be lost when the server restarts."
# Writes the rules beside the file first, so a failed save keeps the old file.
save_rules() {
  if iptables-save >"$1.tovra-new"; then
    mv "$1.tovra-new" "$1"
  else
    rm -f "$1.tovra-new"
    warn "$NOT_SAVED"
  fi
}
if [ -z "$OPENED" ] && have iptables; then
  RULES=$(iptables -S INPUT 2>/dev/null) || RULES=""
  if printf '%s\n' "$RULES" | grep -Eq -e '^-P INPUT DROP' -e '-j (REJECT|DROP)( |$)'; then
    if ! iptables -C INPUT -p udp --dport "$PORT" -j ACCEPT >/dev/null 2>&1; then
      iptables -I INPUT -p udp --dport "$PORT" -j ACCEPT
    fi
    OPENED="iptables"
    if have netfilter-persistent; then
      netfilter-persistent save >/dev/null 2>&1 ||
        warn "Couldn't save the iptables rule; it may be lost when the server restarts."
    elif [ -d /etc/iptables ]; then
      save_rules /etc/iptables/rules.v4
    elif [ -f /etc/sysconfig/iptables ]; then
      save_rules /etc/sysconfig/iptables
    else
      warn "$NOT_SAVED"
    fi
  fi
fi
if [ -n "$OPENED" ]; then
  detail "opened in $OPENED"
else
  detail "no firewall is blocking it on the server itself"
fi

# 11. The service.
step "Starting the server"
CAPS=""
if [ "$PORT" -lt 1024 ]; then CAPS=CAP_NET_BIND_SERVICE; fi
# The unit; "plain" leaves out the extra protections (UMask= through
# SystemCallArchitectures=) that older container hosts can't apply, and keeps
# the one capability a low port needs.
write_unit() {
  {
    printf '%s\n' "[Unit]" \
      "Description=Tovra server (voice, webcams, screen sharing and chat)" \
      "After=network-online.target" \
      "Wants=network-online.target" \
      "" \
      "[Service]" \
      "User=tovra-server" \
      "Group=$GROUP" \
      "ExecStart=$PROGRAM --data $DATA --bind 0.0.0.0:$PORT" \
      "Restart=always" \
      "RestartSec=3" \
      "LimitNOFILE=65536" \
      "NoNewPrivileges=yes" \
      "PrivateTmp=yes" \
      "ProtectSystem=strict" \
      "ProtectHome=yes" \
      "ReadWritePaths=$DATA"
    if [ "$1" = full ]; then
      printf '%s\n' "UMask=0077" \
        "CapabilityBoundingSet=$CAPS" \
        "AmbientCapabilities=$CAPS" \
        "PrivateDevices=yes" \
        "ProtectKernelTunables=yes" \
        "ProtectKernelModules=yes" \
        "ProtectKernelLogs=yes" \
        "ProtectControlGroups=yes" \
        "ProtectClock=yes" \
        "ProtectHostname=yes" \
        "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX" \
        "RestrictNamespaces=yes" \
        "RestrictSUIDSGID=yes" \
        "RestrictRealtime=yes" \
        "LockPersonality=yes" \
        "MemoryDenyWriteExecute=yes" \
        "SystemCallArchitectures=native"
    elif [ -n "$CAPS" ]; then
      printf '%s\n' "AmbientCapabilities=$CAPS"
    fi
    printf '%s\n' "" \
      "[Install]" \
      "WantedBy=multi-user.target"
  } >"$UNIT"
}
# Up: active, and listening on the port when ss can tell.
is_up() {
  systemctl is-active --quiet tovra-server || return 1
  have ss || return 0
  ss -uln 2>/dev/null | grep -q "[:.]${PORT}[[:space:]]"
}
# Checks at once, then after each 1 s pause: at most 30 checks.
wait_up() {
  checks=0
  while :; do
    if is_up; then return 0; fi
    checks=$((checks + 1))
    [ "$checks" -lt 30 ] || return 1
    sleep 1
  done
}
write_unit full
systemctl daemon-reload
systemctl enable tovra-server >/dev/null 2>&1
systemctl restart tovra-server || true
if ! wait_up; then
  warn "The server didn't start with the extra protections; trying without them."
  write_unit plain
  systemctl daemon-reload
  systemctl restart tovra-server || true
  if ! wait_up; then
    journalctl -u tovra-server -n 20 --no-pager 2>/dev/null || true
    die "The server didn't start (see the log above)."
  fi
fi

# 12. Done.
printf '\n'
printf '%s\n' "Tovra server \"$CNAME\" is running on $HOST, UDP port $PORT."
printf '%s\n' "It starts by itself after a reboot. Its data is in $DATA."
printf '\n'
printf '%s\n' "Your owner link (open it in Tovra first: it works once and makes you the owner):"
detail "$OWNER"
printf '%s\n' "Invite link for friends:"
detail "$INVITE"
printf '\n'
printf '%s\n' "TOVRA_NAME=$CNAME" "TOVRA_OWNER_LINK=$OWNER" "TOVRA_INVITE_LINK=$INVITE" "TOVRA_DONE=1"
