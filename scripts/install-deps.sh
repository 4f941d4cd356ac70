#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  lld
  dpdk dpdk-dev libnuma-dev libibverbs-dev libmnl-dev
  libboost-dev libboost-system-dev libboost-program-options-dev libboost-date-time-dev
  libboost-thread-dev
  libprotobuf-dev protobuf-compiler
  libcrypto++-dev libpcap-dev rapidjson-dev zlib1g-dev libexpat1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-protobuf python3-pytest python3-scapy python3-cryptography
  python3-pytest-xdist python3-pytest-rerunfailures
  tshark tcpdump iproute2 ethtool iputils-ping iputils-arping netcat-openbsd
  dnsmasq-base radvd pppoe procps isc-dhcp-server iperf3 nftables
  nginx-light curl wrk
  inetutils-telnetd inetutils-inetd
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Servers such as isc-dhcp-server must not start as system services: tests run their
  # own instances in namespaces. A policy-rc.d that refuses keeps them off while installing.
  policy=/usr/sbin/policy-rc.d
  made_policy=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod +x "$policy"
    made_policy=1
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  if [ -n "$made_policy" ]; then rm -f "$policy"; fi
fi
