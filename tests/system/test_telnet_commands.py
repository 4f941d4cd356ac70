"""The Telnet.Client command family over RPC on a DPDK af_packet port, with the Linux kernel
as the peer: inetutils-telnetd run by inetutils-inetd (a configuration of the test's own,
inside the kernel's namespace) whose option negotiation tshark reads back, and a scripted
peer in Python for the decoder's cases (option refusals, control characters, doubled IAC,
commands split across segments, faulty subnegotiations, the byte counters)."""

import time

import pytest

from calverin_rpc import I64, I32, List, Str
from kernel_peer import PeerCapture, host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401
from port_server import error_of, server  # noqa: F401 (fixture)
from tcp_socket_peer import HOST_IP, KERNEL_IP, Host, wait_listening, wait_until

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240

# One connection: sends each argument (hex bytes; "pause" waits 0.3 s), then prints "got"
# and the hex of everything received within a second, and keeps the connection until the
# test ends.
PEER = r"""
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(1)
print("listening", flush=True)
conn, _ = s.accept()
for step in sys.argv[3:]:
    if step == "pause":
        time.sleep(0.3)
    else:
        conn.sendall(bytes.fromhex(step))
conn.settimeout(0.2)
got = b""
deadline = time.monotonic() + 1.5
while time.monotonic() < deadline:
    try:
        chunk = conn.recv(4096)
    except socket.timeout:
        continue
    if not chunk:
        break
    got += chunk
print("got", got.hex(), flush=True)
time.sleep(60)
"""


@pytest.fixture
def host(server):
    return Host(server)


def client(host, port=None, address=KERNEL_IP):
    telnet = host.c.call("Telnet.Client.Create", [Str(host.port)]).value
    if address:
        host.c.call("Telnet.Client.SetRemoteAddress", [Str(telnet), Str(address)])
    if port:
        host.c.call("Telnet.Client.SetRemotePort", [Str(telnet), I32(port)])
    return telnet


def receive(host, telnet):
    return host.c.call("Telnet.Client.Receive", [Str(telnet)]).values[0]


def received_text(host, telnet, timeout=10.0):
    return wait_until(lambda: receive(host, telnet), timeout=timeout, what="text from the peer")


def scripted_peer(host, start_program, port, *steps):
    peer = start_program(host.server.peer.netns.exec_prefix() +
                         ["/usr/bin/python3", "-c", PEER, KERNEL_IP, str(port)] + list(steps), name="telnet-peer")
    peer.wait_for_output("listening")
    return peer


def peer_got(peer):
    out = peer.wait_for_output("got ")
    return bytes.fromhex(out.split("got ", 1)[1].split()[0] if out.split("got ", 1)[1].strip() else "")


def test_a_new_client_and_its_refusals(host):
    c = host.c
    telnet = client(host, address=None)
    assert telnet.startswith("Calverin::TelnetClientController_")
    assert c.call("Telnet.Client.GetRemotePort", [Str(telnet)]).value == 23
    local = c.call("Telnet.Client.GetLocalPort", [Str(telnet)]).value
    assert 1024 <= local <= 65535
    assert c.call("Telnet.Client.GetRemoteAddress", [Str(telnet)]).value == ""
    assert c.call("Telnet.Client.GetConnectionState", [Str(telnet)]).value == 1
    assert c.call("Telnet.Client.GetByteCounters", [Str(telnet)]).to_python() == [[0], [0]]
    other = client(host, address=None)
    assert c.call("Telnet.Client.GetLocalPort", [Str(other)]).value != local
    for command in ("Telnet.Client.SetRemotePort", "Telnet.Client.SetLocalPort"):
        for target in (telnet, "nope"):
            e = error_of(c, command, [Str(target), I32(0)])
            assert (e.type_name, e.message) == ("InvalidConfig", "0")
        e = error_of(c, command, [Str(telnet), I32(65536)])
        assert (e.type_name, e.message) == ("InvalidConfig", "65536")
        c.call(command, [Str(telnet), I32(65535)])
    assert c.call("Telnet.Client.GetRemotePort", [Str(telnet)]).value == 65535
    assert c.call("Telnet.Client.GetLocalPort", [Str(telnet)]).value == 65535
    e = error_of(c, "Telnet.Client.Open", [Str(telnet)])
    assert (e.type_names, e.message) == (["DomainError", "ConfigError", "IncompleteConfig"], "RemoteAddress")
    e = error_of(c, "Telnet.Client.SetRemoteAddress", [Str(telnet), Str("300.1.1.1")])
    assert (e.type_name, e.message) == ("BadIPAddress", "300.1.1.1")
    # Sending before any connection counts and does not fail; closing does nothing.
    c.call("Telnet.Client.Send", [Str(telnet), Str("abcd")])
    c.call("Telnet.Client.Close", [Str(telnet)])
    assert c.call("Telnet.Client.GetByteCounters", [Str(telnet)]).to_python() == [[0], [4]]
    c.call("Telnet.Client.Destroy", [Str(telnet)])
    e = error_of(c, "Telnet.Client.Receive", [Str(telnet)])
    assert e.message == "Remote object not found: " + telnet


def iac_commands(data):
    """The (command, option) pairs of the option commands in a byte stream."""
    found = []
    i = 0
    while i < len(data) - 2:
        if data[i] == IAC and WILL <= data[i + 1] <= DONT:
            found.append((data[i + 1], data[i + 2]))
            i += 3
        elif data[i] == IAC:
            i += 2
        else:
            i += 1
    return found


def test_telnetd_gets_every_option_refused_and_sends_its_login_prompt(server, host, start_program, tmp_path):
    config = tmp_path / "inetd.conf"
    config.write_text("%s:telnet stream tcp nowait root /usr/sbin/telnetd telnetd\n" % KERNEL_IP)
    start_program(server.peer.netns.exec_prefix() + ["/usr/sbin/inetutils-inetd", "-d", str(config)], name="inetd")
    wait_listening(server.peer, 23)
    capture = PeerCapture(server.peer, server.link.peer, str(tmp_path / "telnet.pcap"), "tcp port 23", settle=0.3)
    telnet = client(host)
    host.c.call("Telnet.Client.Open", [Str(telnet)])
    assert host.c.call("Telnet.Client.GetConnectionState", [Str(telnet)]).value == 5
    text = b""
    deadline = time.monotonic() + 20
    while b"login:" not in text and time.monotonic() < deadline:
        text += receive(host, telnet)
    assert b"login:" in text, text
    assert bytes([IAC]) not in text
    host.c.call("Telnet.Client.Close", [Str(telnet)])
    time.sleep(0.5)
    capture.stop()
    streams = {KERNEL_IP: b"", HOST_IP: b""}
    for source, payload in capture.fields("tcp.len>0", "ip.src", "tcp.payload"):
        streams[source] += bytes.fromhex(payload.replace(":", ""))
    asked = iac_commands(streams[KERNEL_IP])
    answered = iac_commands(streams[HOST_IP])
    assert any(command == DO for command, _ in asked)
    expected = [(WONT if command == DO else DONT, option) for command, option in asked if command in (DO, WILL)]
    assert sorted(set(answered)) == sorted(set(expected))
    assert all(command in (WONT, DONT) for command, _ in answered)


def test_decoder_against_a_scripted_peer(host, start_program):
    c = host.c
    cases = [
        # WILL ECHO, text with a BEL: the text alone, and DONT ECHO back.
        (["fffb01" + b"login: ".hex() + "07"], b"login: [07]", bytes([IAC, DONT, 1])),
        # A doubled IAC is a data byte; a command split across segments is still a command.
        (["61ffff62ff", "pause", "fd18" + b"ok".hex()], b"a\xffbok", bytes([IAC, WONT, 24])),
        # A tab, CR LF and UTF-8 bytes.
        (["09" + "0d0a" + "c3a9"], b"[09]\r\n\xc3\xa9", b""),
    ]
    for n, (steps, text, answer) in enumerate(cases):
        peer = scripted_peer(host, start_program, 2300 + n, *steps)
        telnet = client(host, 2300 + n)
        c.call("Telnet.Client.Open", [Str(telnet)])
        got = b""
        deadline = time.monotonic() + 10
        while len(got) < len(text) and time.monotonic() < deadline:
            got += receive(host, telnet)
        assert got == text, steps
        assert peer_got(peer) == answer, steps


def test_faulty_subnegotiations_fail_the_receive(host, start_program):
    c = host.c
    cases = [
        ("fffa18" + "61" * 256 + "fff0", "Telnet suboption length exceeds 255 bytes"),
        ("fffa1801ff41", "Telnet:188: Telnet option parser expected end of suboption but got 0x41"),
    ]
    for n, (data, message) in enumerate(cases):
        scripted_peer(host, start_program, 2310 + n, data)
        telnet = client(host, 2310 + n)
        c.call("Telnet.Client.Open", [Str(telnet)])

        def failed():
            try:
                receive(host, telnet)
            except Exception as error:  # noqa: BLE001 (the RpcError is what is looked for)
                return error
            return None

        e = wait_until(failed, timeout=10, what="the decoder's failure")
        assert (e.type_name, e.message) == ("TechnicalError", message)


def test_idle_receive_and_the_byte_counters(host, start_program):
    c = host.c
    peer = scripted_peer(host, start_program, 2320, "pause", "pause", b"abcdefg".hex())
    telnet = client(host, 2320)
    c.call("Telnet.Client.Open", [Str(telnet)])
    started = time.monotonic()
    assert receive(host, telnet) == b""
    assert time.monotonic() - started < 0.3
    c.call("Telnet.Client.Send", [Str(telnet), Str(b"\xffyz")])
    assert received_text(host, telnet) == b"abcdefg"
    counters = c.call("Telnet.Client.GetByteCounters", [Str(telnet)])
    assert counters == List(I64(7), I64(3))
    # Text goes out unescaped: the 255 stays one byte.
    assert peer_got(peer) == b"\xffyz"
