"""Value trees: each node holds a sequence of elements of one kind."""

import enum


class NodeKind(enum.IntEnum):
    LIST = 1
    INT32 = 2
    INT64 = 3
    DOUBLE = 4
    STRING = 5


class Node:
    """One node of a value tree; STRING elements are bytes."""

    __slots__ = ("kind", "values")

    def __init__(self, kind, values=()):
        self.kind = NodeKind(kind)
        if self.kind == NodeKind.STRING:
            values = [v.encode() if isinstance(v, str) else bytes(v) for v in values]
        self.values = list(values)

    def __eq__(self, other):
        return isinstance(other, Node) and self.kind == other.kind and self.values == other.values

    def __repr__(self):
        return "%s%r" % (self.kind.name, self.values)

    def __len__(self):
        return len(self.values)

    def __getitem__(self, index):
        return self.values[index]

    @property
    def value(self):
        """Element 0 of a scalar node (text for STRING nodes)."""
        v = self.values[0]
        return v.decode(errors="surrogateescape") if self.kind == NodeKind.STRING else v

    @property
    def texts(self):
        return [v.decode(errors="surrogateescape") for v in self.values]

    def to_python(self):
        """Nested lists of plain values (STRING elements as text)."""
        if self.kind == NodeKind.LIST:
            return [child.to_python() for child in self.values]
        if self.kind == NodeKind.STRING:
            return self.texts
        return list(self.values)


def List(*children):
    return Node(NodeKind.LIST, children)


def I32(*values):
    return Node(NodeKind.INT32, values)


def I64(*values):
    return Node(NodeKind.INT64, values)


def F64(*values):
    return Node(NodeKind.DOUBLE, values)


def Str(*values):
    return Node(NodeKind.STRING, values)
