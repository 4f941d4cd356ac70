"""Setters called with the numbers at the ends of what a client can send: the server must
answer each call once, with a reply or an error, and stay up (the sanitizer build halts on
any overflow)."""

import math

from calverin_rpc import F64, I32, I64, RpcError, Str

INT64_MIN, INT64_MAX = -(1 << 63), (1 << 63) - 1
INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1

# Each kind of number a setter may take, with its extremes; a setter refuses the kinds it
# does not take, which must be answered just as well.
EXTREMES = (
    [I64(v) for v in (INT64_MIN, INT64_MAX, -1, 0)]
    + [I32(v) for v in (INT32_MIN, INT32_MAX, -1, 0)]
    + [F64(v) for v in (math.nan, math.inf, -math.inf, -1.0, 0.0, 1e300, -1e300)]
)


def setters(client, prefix):
    """The registered commands named "<prefix>Set..." (their "/Batch" forms left out)."""
    names = client.call("RPC.Server.GetCommands").texts
    return sorted(n for n in names if n.startswith(prefix + "Set") and not n.endswith("/Batch"))


def sweep(client, object_id, commands, alive):
    """Calls each command with the object and each extreme, as one argument and as two alike
    (ranges); `alive()` must hold after every call. Returns the calls answered by an error."""
    refused = 0
    for name in commands:
        for value in EXTREMES:
            for args in ([Str(object_id), value], [Str(object_id), value, value]):
                try:
                    client.call(name, args)
                except RpcError:
                    refused += 1
                assert alive(), (name, args)
    return refused
