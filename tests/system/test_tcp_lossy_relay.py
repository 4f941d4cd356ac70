"""TCP of an emulated host (the tcp_port tool) against the kernel through a lossy link (a seeded
relay: 20 ms delay and 1 % loss each way): each congestion control moves 2 MiB byte-exact in
both directions at once, the five connections side by side; with SACK, the resends of fast
recovery leave out what the kernel has SACKed."""

import pytest

from kernel_peer import PeerCapture, host_netns, start_tcp_port  # noqa: F401 (fixtures)
from relay_peer import relayed_peer_factory  # noqa: F401 (fixture)
from tcp_host import open_connection, peer_process, state, wait_line, wait_output

HOST_MAC = "02:00:00:00:01:03"
HOST_IP = "198.18.0.2"
KERNEL_IP = "198.18.0.1"
MIB = 1024 * 1024
ALGORITHMS = {0: "None", 1: "NewReno", 2: "NewRenoWithCubic", 3: "SACK", 4: "SACKWithCubic"}
# A resend this long after the segment's previous sending follows a retransmission time-out
# (its minimum is 200 ms), which may resend what was SACKed.
TIMEOUT_RESEND_AGE = 0.19
# The port may have sent a resend before it saw an acknowledgement that the capture shows just before.
REACTION_TIME = 0.03


@pytest.fixture
def relayed_host(host_netns, relayed_peer_factory, start_program, tmp_path):
    peer = relayed_peer_factory(host_netns, delay_ms=20, loss_percent=1, seed=21)
    return start_tcp_port(host_netns, peer, start_program, tmp_path, HOST_MAC, HOST_IP)


def sacked_resends(cap, kernel_port):
    """Resends of ours (not after a time-out) of bytes that a SACK block which had reached us
    already covered -> (violations, resends, SACK blocks seen)."""
    frames = cap.fields("tcp.port==%d" % kernel_port, "frame.time_epoch", "ip.src", "tcp.seq", "tcp.len",
                        "tcp.options.sack_le", "tcp.options.sack_re",
                        preferences=["tcp.relative_sequence_numbers:FALSE"])
    blocks = []  # (time seen, left, right)
    last_sent = {}
    violations, resends = [], 0
    for time_text, source, seq, length, lefts, rights in frames:
        when = float(time_text)
        if source == KERNEL_IP:
            for left, right in zip(lefts.split(",") if lefts else [], rights.split(",") if rights else []):
                blocks.append((when, int(left), int(right)))
            continue
        seq, length = int(seq), int(length)
        if length == 0:
            continue
        previous = last_sent.get(seq)
        last_sent[seq] = when
        if previous is None:
            continue
        resends += 1
        if when - previous >= TIMEOUT_RESEND_AGE:
            continue
        end = seq + length
        if any(seen <= when - REACTION_TIME and left <= seq and end <= right for seen, left, right in blocks):
            violations.append((when, seq, length))
    return violations, resends, len(blocks)


def test_each_congestion_control_moves_2_mib_each_way_through_loss(relayed_host):
    host = relayed_host
    near_end = host.peer.links[0].relay_ends[0]
    cap = PeerCapture(host.peer.middle_view(), near_end, host.tmp / "relay.pcap", "tcp", settle=0.5)
    peers, conns = {}, {}
    for algorithm in ALGORITHMS:
        peers[algorithm] = peer_process(host, "serve", KERNEL_IP, 5100 + algorithm, 2 * MIB)
        wait_line(peers[algorithm], "listening")
    for algorithm in ALGORITHMS:
        conns[algorithm] = open_connection(host, "open %s %d send=%d algorithm=%d" % (
            KERNEL_IP, 5100 + algorithm, 2 * MIB, algorithm))
    for algorithm, peer in peers.items():
        assert wait_line(peer, "done", timeout=240) == "done received=%d intact=1" % (2 * MIB), ALGORITHMS[algorithm]
    for algorithm, conn in conns.items():
        wait_output(host, r"change %d \S+ CLOSED" % conn, timeout=60)
        _, fields = state(host, conn)
        assert (fields["received"], fields["intact"]) == (str(2 * MIB), "1"), ALGORITHMS[algorithm]
    cap.stop()
    for algorithm in (3, 4):
        violations, resends, blocks = sacked_resends(cap, 5100 + algorithm)
        assert blocks > 0 and resends > 0, ALGORITHMS[algorithm]
        assert violations == [], ALGORITHMS[algorithm]
