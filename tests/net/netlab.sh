# shellcheck shell=bash
# netlab.sh — a throw-away network of namespaces for running two peers against each other.
#
# Source it, then:
#   netlab_up nat     two hosts, each behind its own masquerading router, on a simulated public
#                     segment that carries a STUN server (coturn) on UDP 19302; the hosts only
#                     meet through server-reflexive candidates.
#   netlab_up flat    two hosts on one segment; the STUN name points at an address that silently
#                     drops UDP 19302, so only host candidates work.
#   netlab_a CMD...   run CMD in host A (netlab_b for host B, netlab_exec NS CMD... for any namespace)
#   netlab_counters a|b        packet counters of a host: "<dir>_<class> <packets> <bytes>" lines
#   netlab_counters_reset a|b
#   netlab_selfcheck           checks the topology; prints what it checked, returns non-zero on a fault
#   netlab_wire a|b [wire.py options]   puts a delay line on a host's link that delays, jitters,
#                     reorders or loses the host's outgoing UDP (see wire.py); right after netlab_up
#   netlab_symmetric a|b       the host's router maps each destination to its own public port
#                     (address- and port-dependent mapping, a "symmetric" NAT); nat lab only
#   netlab_stun_drop a|b       the host's router drops the host's STUN requests without a word;
#                     nat lab only. Both change rules inside the lab's routers: right after netlab_up
#   netlab_down                tears everything down (idempotent)
#
# netlab_up installs traps on EXIT, INT, TERM and HUP that call netlab_down; an EXIT trap that the
# caller set before is kept and runs after it. A caller that sets its own EXIT trap afterwards must
# call netlab_down from it. Bash runs a signal's trap only once the foreground command has ended,
# so keep foreground commands bounded (the driver is).
#
# Variables set by netlab_up: NETLAB_KIND, NETLAB_NS_A, NETLAB_NS_B, NETLAB_ADDR_A, NETLAB_ADDR_B
# (the hosts' own addresses), NETLAB_STUN_ADDR (what the STUN name resolves to inside the hosts),
# NETLAB_WAN_A, NETLAB_WAN_B (the routers' public addresses; empty on the flat variant), NETLAB_DIR
# (the lab's scratch folder: coturn's log; removed at teardown unless NETLAB_KEEP=1).
#
# Nothing touches the root namespace's networking: every veth is created directly inside the
# namespaces it joins, and no address or route is ever added outside them. Names carry the pid of
# the shell that built the lab, so parallel runs do not clash, and netlab_up removes labs whose
# builder has died without tearing down (for example after SIGKILL).

NETLAB_STUN_NAME=stun.l.google.com
NETLAB_STUN_PORT=19302
NETLAB_PREFIX=nvlab
NETLAB_HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Debian's interpreter: the first python3 on PATH may be a build without Debian's modules.
NETLAB_PY=/usr/bin/python3

NETLAB_NAMESPACES=()
NETLAB_KIND=""
NETLAB_DIR=""
NETLAB_HOSTS_SUM=""

_netlab_log() { echo "netlab: $*" >&2; }

# Every namespace this lab made, in teardown order (hosts first so their peers die before routers).
_netlab_ns() { printf '%s%s%s\n' "$NETLAB_PREFIX" "$NETLAB_OWNER" "$1"; }

netlab_exec() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
netlab_a() { ip netns exec "$NETLAB_NS_A" "$@"; }
netlab_b() { ip netns exec "$NETLAB_NS_B" "$@"; }

_netlab_new_ns() {
  local ns=$1
  NETLAB_NAMESPACES+=("$ns")
  ip netns add "$ns" || return 1
  # No IPv6 inside the lab: the peers are IPv4-only and link-local v6 only adds noise.
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 >/dev/null || return 1
  ip -n "$ns" link set lo up || return 1
}

# veth between two namespaces, both ends created in place (never in the root namespace).
_netlab_veth() {
  local ns1=$1 if1=$2 ns2=$3 if2=$4
  ip link add name "$if1" netns "$ns1" type veth peer name "$if2" netns "$ns2" || return 1
  ip -n "$ns1" link set "$if1" up && ip -n "$ns2" link set "$if2" up
}

_netlab_addr() { ip -n "$1" addr add "$3" dev "$2"; }

# /etc/netns/<ns>/ files are bind-mounted over /etc/ by `ip netns exec`, inside that namespace only.
_netlab_resolver() {
  local ns=$1 stun_addr=$2 d=/etc/netns/$1
  mkdir -p "$d" || return 1
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n%s\t%s\n' \
    "$stun_addr" "$NETLAB_STUN_NAME" >"$d/hosts"
  # Loopback of the namespace, where nothing listens: a name that is not in hosts fails at once.
  printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$d/resolv.conf"
  if [ -f /etc/nsswitch.conf ]; then
    sed -e 's/^hosts:.*/hosts:          files dns/' /etc/nsswitch.conf >"$d/nsswitch.conf"
    grep -q '^hosts:' "$d/nsswitch.conf" || echo 'hosts:          files dns' >>"$d/nsswitch.conf"
  else
    echo 'hosts:          files dns' >"$d/nsswitch.conf"
  fi
}

# Per-host packet counters, split by direction and by what the first payload bytes say the packet
# is (RFC 7983 demultiplexing): STUN, DTLS, RTCP (payload type 192-223), RTP, anything else.
_netlab_counters_install() {
  local ns=$1
  ip netns exec "$ns" nft -f - <<'EOF'
table inet nvcount {
  counter tx_stun {}
  counter tx_dtls {}
  counter tx_rtp {}
  counter tx_rtcp {}
  counter tx_other {}
  counter rx_stun {}
  counter rx_dtls {}
  counter rx_rtp {}
  counter rx_rtcp {}
  counter rx_other {}
  counter tx_rtcp_sr {}
  counter tx_rtcp_rr {}
  counter tx_rtcp_nack {}
  counter tx_rtcp_twcc {}
  counter rx_rtcp_sr {}
  counter rx_rtcp_rr {}
  counter rx_rtcp_nack {}
  counter rx_rtcp_twcc {}
  counter tx_over_1500 {}
  chain classify_tx {
    @th,64,2 0 @th,96,32 0x2112a442 counter name tx_stun return
    @th,64,8 20-63 counter name tx_dtls return
    @th,64,2 2 @th,72,8 192-223 jump rtcp_first_tx
    @th,64,2 2 @th,72,8 192-223 counter name tx_rtcp return
    @th,64,2 2 counter name tx_rtp return
    counter name tx_other
  }
  chain classify_rx {
    @th,64,2 0 @th,96,32 0x2112a442 counter name rx_stun return
    @th,64,8 20-63 counter name rx_dtls return
    @th,64,2 2 @th,72,8 192-223 jump rtcp_first_rx
    @th,64,2 2 @th,72,8 192-223 counter name rx_rtcp return
    @th,64,2 2 counter name rx_rtp return
    counter name rx_other
  }
  # SRTCP leaves only the first header of a compound packet in the clear (RFC 3711 3.4), so
  # these count datagrams by the kind of their first RTCP packet; what follows it is not seen.
  chain rtcp_first_tx {
    @th,72,8 200 counter name tx_rtcp_sr return
    @th,72,8 201 counter name tx_rtcp_rr return
    @th,67,5 1 @th,72,8 205 counter name tx_rtcp_nack return
    @th,67,5 15 @th,72,8 205 counter name tx_rtcp_twcc return
  }
  chain rtcp_first_rx {
    @th,72,8 200 counter name rx_rtcp_sr return
    @th,72,8 201 counter name rx_rtcp_rr return
    @th,67,5 1 @th,72,8 205 counter name rx_rtcp_nack return
    @th,67,5 15 @th,72,8 205 counter name rx_rtcp_twcc return
  }
  chain count_out {
    type filter hook output priority 0; policy accept;
    oifname "lo" return
    # UDP payloads over 1,500 bytes, seen here before any fragmentation; nothing of ours is that large.
    meta l4proto udp udp length > 1508 counter name tx_over_1500
    meta l4proto udp jump classify_tx
  }
  chain filter_in {
    type filter hook input priority 0; policy accept;
    iifname "lo" return
    meta l4proto udp jump classify_rx
  }
}
EOF
}

_netlab_side_ns() {
  case $1 in
    a|A) echo "$NETLAB_NS_A" ;;
    b|B) echo "$NETLAB_NS_B" ;;
    *) echo "$1" ;;
  esac
}

netlab_counters() {
  local ns; ns=$(_netlab_side_ns "$1")
  ip netns exec "$ns" nft list counters table inet nvcount |
    awk '$1 == "counter" { name = $2 } $1 == "packets" { print name, $2, $4 }'
}

netlab_counters_reset() {
  local ns; ns=$(_netlab_side_ns "$1")
  ip netns exec "$ns" nft reset counters table inet nvcount >/dev/null
}

# A router: masquerade from its LAN to "wan", and a firewall like a home router's. Unsolicited
# packets from the public side are dropped before conntrack confirms them, so they leave no entry
# behind that would push the router to a new public port when the host later sends to that peer.
_netlab_router() {
  local ns=$1
  ip netns exec "$ns" sysctl -qw net.ipv4.ip_forward=1 >/dev/null || return 1
  ip netns exec "$ns" nft -f - <<'EOF'
table ip nvnat {
  chain nat_post {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "wan" masquerade
  }
}
table inet nvfw {
  chain filter_in {
    type filter hook input priority 0; policy accept;
    iifname "wan" ct state established,related accept
    iifname "wan" drop
  }
  chain fw_forward {
    type filter hook forward priority 0; policy drop;
    iifname "lan" oifname "wan" accept
    iifname "wan" oifname "lan" ct state established,related accept
  }
}
EOF
}

_netlab_wait_udp_listen() {
  local ns=$1 addr=$2 port=$3 i
  for ((i = 0; i < 100; i++)); do
    if ip netns exec "$ns" ss -Hnlu "src $addr:$port" 2>/dev/null | grep -q .; then return 0; fi
    sleep 0.1
  done
  return 1
}

_netlab_start_stun() {
  local ns=$1 addr=$2
  # STUN only: no TURN, TLS, DTLS, TCP or CLI; no config file; its log, pid file and (unused)
  # user database live in the scratch folder, so nothing of the system installation is touched.
  ip netns exec "$ns" turnserver -n --stun-only --no-tls --no-dtls --no-tcp --no-cli --no-rfc5780 \
    --listening-ip "$addr" --listening-port "$NETLAB_STUN_PORT" \
    --no-stdout-log --simple-log --log-file "$NETLAB_DIR/turnserver.log" \
    --pidfile "$NETLAB_DIR/turnserver.pid" --userdb "$NETLAB_DIR/turndb" </dev/null >/dev/null 2>&1 &
  NETLAB_STUN_PID=$!
  _netlab_wait_udp_listen "$ns" "$addr" "$NETLAB_STUN_PORT" || { _netlab_log "STUN server did not start"; return 1; }
}

# Removes labs whose builder is gone. Only names of our own pattern are looked at.
netlab_sweep() {
  local ns owner
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
    [[ $ns =~ ^${NETLAB_PREFIX}([0-9]+)[a-z]+$ ]] || continue
    owner=${BASH_REMATCH[1]}
    [ "$owner" = "$NETLAB_OWNER" ] && continue
    kill -0 "$owner" 2>/dev/null && continue
    _netlab_log "removing stale namespace $ns (owner $owner is gone)"
    _netlab_kill_ns "$ns"
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
  done
}

# Ends every process inside one of our namespaces: all were started by this lab or its callers.
_netlab_kill_ns() {
  local ns=$1 pids i
  pids=$(ip netns pids "$ns" 2>/dev/null) || return 0
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null
  for ((i = 0; i < 30; i++)); do
    pids=$(ip netns pids "$ns" 2>/dev/null)
    [ -n "$pids" ] || return 0
    sleep 0.1
  done
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null
  for ((i = 0; i < 20; i++)); do
    [ -n "$(ip netns pids "$ns" 2>/dev/null)" ] || return 0
    sleep 0.1
  done
}

_netlab_down_body() {
  local ns i
  [ ${#NETLAB_NAMESPACES[@]} -gt 0 ] || [ -n "$NETLAB_DIR" ] || return 0
  for ((i = ${#NETLAB_NAMESPACES[@]} - 1; i >= 0; i--)); do
    ns=${NETLAB_NAMESPACES[i]}
    _netlab_kill_ns "$ns"
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
  done
  NETLAB_NAMESPACES=()
  if [ -n "${NETLAB_STUN_PID:-}" ]; then
    kill -KILL "$NETLAB_STUN_PID" 2>/dev/null
    wait "$NETLAB_STUN_PID" 2>/dev/null
    NETLAB_STUN_PID=""
  fi
  if [ -n "$NETLAB_DIR" ] && [ "${NETLAB_KEEP:-0}" != 1 ]; then rm -rf "$NETLAB_DIR"; fi
  NETLAB_DIR=""
  return 0
}

# The EXIT trap (netlab_down, then whatever EXIT trap the caller had set before) runs on this exit.
_netlab_on_signal() { exit "$1"; }

# shellcheck disable=SC2120  # `set --` only unpacks the printed trap into words
_netlab_install_traps() {
  local prev=""
  if [ -n "$(trap -p EXIT)" ]; then
    eval "set -- $(trap -p EXIT)"
    prev=$3
  fi
  # The caller's command is fixed now, on purpose (SC2064).
  # shellcheck disable=SC2064
  case $prev in
    netlab_down*) ;;  # already ours, from an earlier lab in this shell
    "") trap netlab_down EXIT ;;
    *) trap "netlab_down; $prev" EXIT ;;
  esac
  trap '_netlab_on_signal 130' INT
  trap '_netlab_on_signal 143' TERM
  trap '_netlab_on_signal 129' HUP
}

_netlab_up_nat() {
  local pub ra rb
  pub=$(_netlab_ns p); ra=$(_netlab_ns ra); rb=$(_netlab_ns rb)
  NETLAB_NS_A=$(_netlab_ns a); NETLAB_NS_B=$(_netlab_ns b)
  NETLAB_STUN_ADDR=100.64.0.1
  NETLAB_WAN_A=100.64.0.2; NETLAB_WAN_B=100.64.0.3
  NETLAB_ADDR_A=10.1.0.2; NETLAB_ADDR_B=10.2.0.2

  _netlab_new_ns "$pub" && _netlab_new_ns "$ra" && _netlab_new_ns "$rb" &&
    _netlab_new_ns "$NETLAB_NS_A" && _netlab_new_ns "$NETLAB_NS_B" || return 1

  # The public segment: a bridge in the public namespace, which also hosts the STUN server. It does
  # not forward: a packet for a private address that a router sends its way is silently lost.
  ip -n "$pub" link add br0 type bridge && ip -n "$pub" link set br0 up &&
    _netlab_addr "$pub" br0 "$NETLAB_STUN_ADDR/24" || return 1
  _netlab_veth "$pub" ra "$ra" wan && ip -n "$pub" link set ra master br0 || return 1
  _netlab_veth "$pub" rb "$rb" wan && ip -n "$pub" link set rb master br0 || return 1
  _netlab_addr "$ra" wan "$NETLAB_WAN_A/24" && _netlab_addr "$rb" wan "$NETLAB_WAN_B/24" || return 1
  ip -n "$ra" route add default via "$NETLAB_STUN_ADDR" && ip -n "$rb" route add default via "$NETLAB_STUN_ADDR" || return 1

  _netlab_veth "$ra" lan "$NETLAB_NS_A" eth0 && _netlab_addr "$ra" lan 10.1.0.1/24 &&
    _netlab_addr "$NETLAB_NS_A" eth0 "$NETLAB_ADDR_A/24" &&
    ip -n "$NETLAB_NS_A" route add default via 10.1.0.1 || return 1
  _netlab_veth "$rb" lan "$NETLAB_NS_B" eth0 && _netlab_addr "$rb" lan 10.2.0.1/24 &&
    _netlab_addr "$NETLAB_NS_B" eth0 "$NETLAB_ADDR_B/24" &&
    ip -n "$NETLAB_NS_B" route add default via 10.2.0.1 || return 1

  _netlab_router "$ra" && _netlab_router "$rb" || return 1
  _netlab_start_stun "$pub" "$NETLAB_STUN_ADDR" || return 1
}

_netlab_up_flat() {
  local seg
  seg=$(_netlab_ns s)
  NETLAB_NS_A=$(_netlab_ns a); NETLAB_NS_B=$(_netlab_ns b)
  NETLAB_ADDR_A=10.9.0.1; NETLAB_ADDR_B=10.9.0.2
  NETLAB_STUN_ADDR=10.9.0.254
  NETLAB_WAN_A=""; NETLAB_WAN_B=""

  _netlab_new_ns "$seg" && _netlab_new_ns "$NETLAB_NS_A" && _netlab_new_ns "$NETLAB_NS_B" || return 1
  ip -n "$seg" link add br0 type bridge && ip -n "$seg" link set br0 up &&
    _netlab_addr "$seg" br0 "$NETLAB_STUN_ADDR/24" || return 1
  _netlab_veth "$seg" ha "$NETLAB_NS_A" eth0 && ip -n "$seg" link set ha master br0 || return 1
  _netlab_veth "$seg" hb "$NETLAB_NS_B" eth0 && ip -n "$seg" link set hb master br0 || return 1
  _netlab_addr "$NETLAB_NS_A" eth0 "$NETLAB_ADDR_A/24" && _netlab_addr "$NETLAB_NS_B" eth0 "$NETLAB_ADDR_B/24" || return 1
  # The STUN address exists (so ARP answers) but swallows STUN without a word, not even an ICMP error.
  ip netns exec "$seg" nft -f - <<'EOF' || return 1
table inet nvdrop {
  counter stun_dropped {}
  chain filter_in {
    type filter hook input priority 0; policy accept;
    udp dport 19302 counter name stun_dropped drop
  }
}
EOF
}

_netlab_up_body() {
  local kind=${1:-nat}
  case $kind in nat|flat) ;; *) _netlab_log "unknown variant '$kind' (nat or flat)"; return 2 ;; esac
  [ "$(id -u)" -eq 0 ] || { _netlab_log "must run as root"; return 1; }
  local tool
  for tool in ip nft ss getent turnserver "$NETLAB_PY"; do
    command -v "$tool" >/dev/null || { _netlab_log "$tool is missing: run scripts/setup.sh"; return 1; }
  done
  [ ${#NETLAB_NAMESPACES[@]} -eq 0 ] || { _netlab_log "a lab is already up in this shell"; return 1; }
  NETLAB_OWNER=$$
  NETLAB_KIND=$kind
  _netlab_install_traps
  netlab_sweep
  NETLAB_HOSTS_SUM=$(sha256sum /etc/hosts 2>/dev/null | awk '{print $1}')
  NETLAB_DIR=$(mktemp -d /tmp/netlab.XXXXXX) || return 1
  if ! "_netlab_up_$kind"; then
    _netlab_log "building the $kind lab failed; tearing down"
    netlab_down
    return 1
  fi
  if ! { _netlab_resolver "$NETLAB_NS_A" "$NETLAB_STUN_ADDR" && _netlab_resolver "$NETLAB_NS_B" "$NETLAB_STUN_ADDR" &&
    _netlab_counters_install "$NETLAB_NS_A" && _netlab_counters_install "$NETLAB_NS_B"; }; then
    _netlab_log "configuring the hosts failed; tearing down"
    netlab_down
    return 1
  fi
  export NETLAB_KIND NETLAB_NS_A NETLAB_NS_B NETLAB_ADDR_A NETLAB_ADDR_B NETLAB_STUN_ADDR NETLAB_WAN_A NETLAB_WAN_B NETLAB_DIR
}

# The host's link is rebuilt through a namespace of its own ("w" + side) where wire.py forwards
# every frame between the two halves, impairing the host's UDP on its way out. The kernel has no
# netem and nftables here has no queue statement, so the delay line sits on the wire instead.
# Its log is $NETLAB_DIR/wire-<side>.log (one line per impaired frame, see wire.py); it ends
# with the lab, or after its own --max-seconds.
_netlab_wire_body() {
  local side=$1 host_ns addr outer_ns outer_if wire_ns gw i
  shift
  case $side in
    a) host_ns=$NETLAB_NS_A; addr=$NETLAB_ADDR_A; gw=10.1.0.1 ;;
    b) host_ns=$NETLAB_NS_B; addr=$NETLAB_ADDR_B; gw=10.2.0.1 ;;
    *) _netlab_log "netlab_wire: side a or b, not '$side'"; return 2 ;;
  esac
  [ -n "$NETLAB_KIND" ] || { _netlab_log "netlab_wire: no lab is up"; return 1; }
  if [ "$NETLAB_KIND" = nat ]; then
    outer_ns=$(_netlab_ns "r$side"); outer_if=lan
  else
    outer_ns=$(_netlab_ns s); outer_if=h$side
  fi
  wire_ns=$(_netlab_ns "w$side")
  _netlab_new_ns "$wire_ns" || return 1
  # Deleting one end of a veth deletes both, and with them the addresses and routes on them.
  ip -n "$host_ns" link del eth0 || return 1
  _netlab_veth "$host_ns" eth0 "$wire_ns" h0 && _netlab_veth "$outer_ns" "$outer_if" "$wire_ns" n0 || return 1
  _netlab_addr "$host_ns" eth0 "$addr/24" || return 1
  if [ "$NETLAB_KIND" = nat ]; then
    _netlab_addr "$outer_ns" lan "$gw/24" && ip -n "$host_ns" route add default via "$gw" || return 1
  else
    ip -n "$outer_ns" link set "$outer_if" master br0 || return 1
  fi
  rm -f "$NETLAB_DIR/wire-$side.ready"
  ip netns exec "$wire_ns" "$NETLAB_PY" "$NETLAB_HERE/wire.py" --host-if h0 --net-if n0 \
    --log "$NETLAB_DIR/wire-$side.log" --ready "$NETLAB_DIR/wire-$side.ready" "$@" \
    </dev/null >/dev/null 2>"$NETLAB_DIR/wire-$side.err" &
  for ((i = 0; i < 50; i++)); do
    [ -e "$NETLAB_DIR/wire-$side.ready" ] && return 0
    kill -0 $! 2>/dev/null || break
    sleep 0.1
  done
  _netlab_log "netlab_wire: the delay line of host $side did not start: $(cat "$NETLAB_DIR/wire-$side.err")"
  return 1
}

_netlab_router_of() {
  case $1 in
    a|b) ;;
    *) _netlab_log "side a or b, not '$1'"; return 2 ;;
  esac
  [ "$NETLAB_KIND" = nat ] || { _netlab_log "only the nat lab has routers"; return 1; }
  _netlab_ns "r$1"
}

# A fresh port for every new flow, whatever its destination: the mapping that STUN reports is
# then of no use towards the peer, as behind an address-dependent NAT.
_netlab_symmetric_body() {
  local r; r=$(_netlab_router_of "$1") || return 1
  ip netns exec "$r" nft -f - <<'EOF'
flush chain ip nvnat nat_post
add rule ip nvnat nat_post oifname "wan" masquerade fully-random
EOF
}

_netlab_stun_drop_body() {
  local r; r=$(_netlab_router_of "$1") || return 1
  ip netns exec "$r" nft -f - <<EOF
table inet nvstundrop {
  counter stun_dropped {}
  chain fw_forward {
    type filter hook forward priority -10; policy accept;
    iifname "lan" ip daddr $NETLAB_STUN_ADDR udp dport $NETLAB_STUN_PORT counter name stun_dropped drop
  }
}
EOF
}

# Checks the lab's promises. Prints one line per check; returns the number of failed checks.
_netlab_selfcheck_body() {
  local fails=0 got side ns want_mapped
  _check() { if "$@" >/dev/null 2>&1; then echo "ok   - $_what"; else echo "FAIL - $_what"; fails=$((fails + 1)); fi; }
  for side in a b; do
    ns=$(_netlab_side_ns $side)
    got=$(ip netns exec "$ns" getent ahostsv4 "$NETLAB_STUN_NAME" 2>/dev/null | awk 'NR == 1 {print $1}')
    _what="host $side resolves $NETLAB_STUN_NAME to $NETLAB_STUN_ADDR (got '${got}')"
    _check test "$got" = "$NETLAB_STUN_ADDR"
    _what="host $side cannot resolve other names"
    _check bash -c "! timeout 5 ip netns exec '$ns' getent hosts example.org"
  done
  if [ "$NETLAB_KIND" = nat ]; then
    for side in a b; do
      ns=$(_netlab_side_ns $side)
      [ $side = a ] && want_mapped=$NETLAB_WAN_A || want_mapped=$NETLAB_WAN_B
      got=$(ip netns exec "$ns" "$NETLAB_PY" "$NETLAB_HERE/probe.py" stun "$NETLAB_STUN_NAME" "$NETLAB_STUN_PORT" 2>/dev/null)
      _what="host $side gets a STUN answer that shows its router's address $want_mapped (got '${got}')"
      _check test "${got%:*}" = "$want_mapped"
    done
  else
    got=$(ip netns exec "$NETLAB_NS_A" "$NETLAB_PY" "$NETLAB_HERE/probe.py" stun "$NETLAB_STUN_NAME" "$NETLAB_STUN_PORT" --timeout 1 2>/dev/null)
    _what="STUN gets no answer on the flat segment (got '${got}')"
    _check test -z "$got"
  fi
  if [ "$NETLAB_KIND" = nat ]; then
    _what="host A cannot reach host B's private address $NETLAB_ADDR_B"
    _check netlab_unreachable a "$NETLAB_ADDR_B"
    _what="host B cannot reach host A's private address $NETLAB_ADDR_A"
    _check netlab_unreachable b "$NETLAB_ADDR_A"
  else
    # On one segment the same probe must pass: it is also the probe's own positive control.
    _what="host A reaches host B's address $NETLAB_ADDR_B on the shared segment"
    _check netlab_reachable a "$NETLAB_ADDR_B"
  fi
  _what="root namespace /etc/hosts unchanged"
  _check test "$(sha256sum /etc/hosts | awk '{print $1}')" = "$NETLAB_HOSTS_SUM"
  unset -f _check
  return "$fails"
}

# One UDP datagram from one host to an address, with a listener on the other host for 1.5 s.
# netlab_reachable succeeds if it arrived; netlab_unreachable if it did not.
_netlab_udp_probe() {
  local from=$1 to_addr=$2 from_ns to_ns listener rc
  from_ns=$(_netlab_side_ns "$from")
  [ "$from" = a ] && to_ns=$NETLAB_NS_B || to_ns=$NETLAB_NS_A
  ip netns exec "$to_ns" "$NETLAB_PY" "$NETLAB_HERE/probe.py" udp-listen 40999 --timeout 1.5 &
  listener=$!
  # Sent once the listener is bound, however long Python takes to start on a busy machine.
  _netlab_wait_udp_listen "$to_ns" 0.0.0.0 40999
  ip netns exec "$from_ns" "$NETLAB_PY" "$NETLAB_HERE/probe.py" udp-send "$to_addr" 40999 >/dev/null 2>&1
  wait "$listener"; rc=$?
  return "$rc"
}
netlab_reachable() { _netlab_udp_probe "$1" "$2"; }
netlab_unreachable() { ! _netlab_udp_probe "$1" "$2"; }

# The public entry points run with errexit off, whatever the caller set: a failing step inside
# must not cut teardown short (an EXIT trap under `set -e` stops at its first failing command).
_netlab_no_errexit() {
  local saved=$- rc
  set +e
  "$@"; rc=$?
  [[ $saved == *e* ]] && set -e
  return "$rc"
}
netlab_down() { _netlab_no_errexit _netlab_down_body; }
netlab_up() { _netlab_no_errexit _netlab_up_body "$@"; }
netlab_selfcheck() { _netlab_no_errexit _netlab_selfcheck_body; }
netlab_wire() { _netlab_no_errexit _netlab_wire_body "$@"; }
netlab_symmetric() { _netlab_no_errexit _netlab_symmetric_body "$@"; }
netlab_stun_drop() { _netlab_no_errexit _netlab_stun_drop_body "$@"; }
