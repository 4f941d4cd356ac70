#!/usr/bin/python3
"""An independent model of the RTP and RTCP media security of the port server, written with
Python's hmac and python3-cryptography: key expansion, initialisation vectors, AES with a
CFB tail, MMH tags and the RTCP HMAC tags. The unit tests' known answers come from it
(`vectors`), and the system tests run it inside a namespace to check captured packets.

Usage: rtp_security_oracle.py vectors          prints the known-answer table
       rtp_security_oracle.py verify SECRET PAD MODE PCAP-PORT < hex lines
           checks "hex-of-udp-payload" lines of MMH_2/MMH_4 RTP packets, prints ok/bad per line"""

import hashlib
import hmac
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

RTP_LABEL = b"End-End RTP Security Association"
RTCP_LABEL = b"End-End RTP Control Protocol Security Association"


def function_f(secret, pad, label, length):
    """P_SHA-1 of TLS 1.0 keyed with secret || pad, whole 20-octet blocks."""
    key = secret + pad
    if not key:
        return b""
    out, a = b"", label
    for _ in range((length + 19) // 20):
        a = hmac.new(key, a, hashlib.sha1).digest()
        out += hmac.new(key, a + label, hashlib.sha1).digest()
    return out


def aes_block(key, block):
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return enc.update(block) + enc.finalize()


def aes_cbc_cfb(key, iv, data, decrypt=False):
    n = len(data)
    if n == 0:
        return b""
    if n < 16:
        return bytes(x ^ y for x, y in zip(data, aes_block(key, iv)))
    w = n - n % 16
    mode = Cipher(algorithms.AES(key), modes.CBC(iv))
    op = mode.decryptor() if decrypt else mode.encryptor()
    head = op.update(data[:w]) + op.finalize()
    last = (data if decrypt else head)[w - 16:w]
    tail = bytes(x ^ y for x, y in zip(data[w:], aes_block(key, last)))
    return head + tail


def s16(hi, lo):
    v = hi << 8 | lo
    return v - 0x10000 if v & 0x8000 else v


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def function_h(a, n, b):
    s = 0
    for i in range(n // 2):
        s = wrap32(s + s16(a[2 * i], a[2 * i + 1]) * s16(b[2 * i], b[2 * i + 1]))
    if n % 2:
        s = wrap32(s + s16(a[n - 1], 0) * s16(b[n - 1], b[n]))
    return s % 65537


class RTPKeys:
    def __init__(self, secret, pad):
        self.secret, self.pad = secret, pad
        d = function_f(secret, pad, RTP_LABEL, 352)
        self.enc, self.iv_key, self.mac = d[0:16], d[20:36], d[36:350]

    def mac_key(self, needed):
        if len(self.mac) < needed:
            self.mac = function_f(self.secret, self.pad, RTP_LABEL, 36 + needed)[36:36 + needed]
        return self.mac

    def iv(self, header, rollover=0):
        b = bytearray(16)
        b[:min(16, len(header))] = header[:16]
        b[0], b[1] = rollover >> 8 & 0xFF, rollover & 0xFF
        return aes_block(self.enc, bytes(x ^ y for x, y in zip(b, self.iv_key)))

    def tag(self, packet, iv, mode, wrong=False):
        even = len(packet) + len(packet) % 2
        k = self.mac_key(even + (4 if mode == 2 else 0))
        p1 = function_h(k, 16, iv) & 0xFFFF
        t1 = (p1 + (function_h(packet, len(packet), k) & 0xFFFF) + (wrong and mode == 1)) & 0xFFFF
        if mode == 1:
            return t1.to_bytes(2, "big")
        p2 = function_h(k[2:], 16, iv) & 0xFFFF
        first = packet + t1.to_bytes(2, "big")
        t2 = (p2 + (function_h(first, len(first), k[2:]) & 0xFFFF) + wrong) & 0xFFFF
        return t1.to_bytes(2, "big") + t2.to_bytes(2, "big")


def rtcp_keys(secret, pad, auth_len, enc_len):
    d = function_f(secret, pad, RTCP_LABEL, auth_len + enc_len)
    return d[:auth_len], d[auth_len:auth_len + enc_len]


def vectors():
    """name value lines for the GoogleTest table."""
    secret = b"0123456789abcdef"
    keys = RTPKeys(secret, b"")
    print("rtp_enc", keys.enc.hex())
    print("rtp_ivkey", keys.iv_key.hex())
    sha_key, sha_enc = rtcp_keys(secret, b"", 20, 16)
    print("rtcp_sha1_auth", sha_key.hex())
    print("rtcp_sha1_enc", sha_enc.hex())
    md5_key, _ = rtcp_keys(secret, b"pad", 16, 16)
    print("rtcp_md5_auth_pad", md5_key.hex())
    header = bytes.fromhex("80000001000000a012345678")
    iv = keys.iv(header)
    print("iv", iv.hex())
    for n in (0, 15, 16, 17, 31, 32, 33, 172):
        plain = bytes(i * 7 & 0xFF for i in range(n))
        print("enc%d" % n, aes_cbc_cfb(keys.enc, iv, plain).hex() or "-")
    for n in (12, 13, 172, 320):
        packet = bytes(i * 13 + 5 & 0xFF for i in range(n))
        print("mmh2_%d" % n, keys.tag(packet, iv, 1).hex())
        print("mmh4_%d" % n, keys.tag(packet, iv, 2).hex())
    print("h_odd", function_h(bytes([0x7f, 0xff, 0x80]), 3, bytes([0x7f, 0xff, 0x7f, 0xff])))
    print("h_wrap", function_h(bytes([0x7f, 0xff] * 4), 8, bytes([0x7f, 0xff] * 4)))
    packet = bytes(range(48))
    print("hmac_sha1", hmac.new(sha_key, packet, hashlib.sha1).digest()[:12].hex())
    print("hmac_md5", hmac.new(md5_key, packet, hashlib.md5).digest()[:12].hex())


def verify(secret, pad, mode):
    """One line per hex RTP packet on stdin: ok or bad (tag over all but the last 2/4 octets)."""
    keys = RTPKeys(secret, pad)
    t = 2 if mode == 1 else 4
    for line in sys.stdin:
        packet = bytes.fromhex(line.strip())
        if len(packet) < 12 + t:
            print("short")
            continue
        cc = packet[0] & 0x0F
        body, tag = packet[:-t], packet[-t:]
        iv = keys.iv(body[:12 + 4 * cc])
        print("ok" if keys.tag(body, iv, mode) == tag else "bad")


if __name__ == "__main__":
    if sys.argv[1] == "vectors":
        vectors()
    else:
        verify(sys.argv[2].encode(), sys.argv[3].encode(), int(sys.argv[4]))
