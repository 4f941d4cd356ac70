"""One simulated test device."""

import asyncio
import json
import time

from .framing import frame, read_reply

# What a device answers to a GET when nothing else is configured.
DEFAULT_VALUES = {
    "device-os": "android",
    "device-os-version": "12",
    "device-givenname": "Simulated",
    "device-type": "simulator",
    "batterylevel": 80,
    "device-ipv4": "198.18.0.2",
    "max-heartbeatfailcount": 3,
    "capabilities": {},
    "networkinfo": {},
    "logfile": [],
    "resultlist": [],
}


class Contact:
    """What one contact saw: the reply (text and parsed), its latency, the follow-up sent."""

    def __init__(self):
        self.reply_text = None
        self.reply = None
        self.latency = None  # s from connecting to the whole reply
        self.duration = None  # s from connecting to the follow-up sent
        self.follow_up = None
        self.error = None


class Device:
    """A test device: every contact opens a connection, sends a heartbeat, reads the one
    reply and answers it in a follow-up message on the same connection.

    clock_offset: seconds added to the host clock to give the device's clock (-3: three
    seconds behind). interval: seconds between contacts (also reported as
    "heartbeatinterval" when report_interval is set). statuses: per variable, the status
    answered for it ("success" unless set); the first non-success status of a reply is
    the follow-up's "status", with error_message as its "errormessage" ("simulated <status>"
    unless set). accept_set: whether a successful SET changes the device.

    A contact may also be made in two steps, begin_contact() up to the reply and
    finish_contact() for the follow-up, so that a test acts while the daemon waits. settle:
    a contact ends only once the daemon has closed the connection after the follow-up, so
    that the follow-up has been applied when it returns.
    """

    def __init__(self, uuid, host="127.0.0.1", port=9100, interval=1.0, app_version="2.12.0",
                 clock_offset=0.0, state="registered", report_interval=False, report_version=False,
                 values=None, statuses=None, answer_delay=0.0, follow_up=True, extra=None, accept_set=True,
                 error_message=None, settle=False):
        self.uuid = uuid
        self.host = host
        self.port = port
        self.interval = interval
        self.app_version = app_version
        self.clock_offset = clock_offset
        self.state = state
        self.report_interval = report_interval
        self.report_version = report_version
        self.values = dict(DEFAULT_VALUES)
        self.values.update(values or {})
        self.statuses = dict(statuses or {})
        self.answer_delay = answer_delay
        self.follow_up = follow_up
        self.extra = dict(extra or {})
        self.accept_set = accept_set
        self.error_message = error_message
        self.settle = settle
        self.heartbeat_count = 0
        self.contacts = []
        self.sets = []  # (variable, value) of every SET the device received
        self._task = None
        self.stopped = False

    def clock(self):
        """The device's clock in nanoseconds since the epoch."""
        return time.time_ns() + int(self.clock_offset * 1e9)

    def heartbeat(self):
        message = {"uuid": self.uuid, "state": self.state, "heartbeatcount": self.heartbeat_count}
        if self.report_interval:
            message["heartbeatinterval"] = int(self.interval * 1e9)
        if self.report_version:
            message["app-version"] = self.app_version
        message.update(self.extra)
        return message

    def value_of(self, variable):
        if variable == "localtime":
            return self.clock()
        if variable == "app-version":
            return self.app_version
        if variable == "heartbeatinterval":
            return int(self.interval * 1e9)
        return self.values.get(variable, "")

    def answer(self, reply):
        """The follow-up message for a reply."""
        command = reply.get("command")
        variables = [key for key in reply if key != "command"]
        message = {"uuid": self.uuid}
        status = "success"
        for variable in variables:
            wanted = self.statuses.get(variable, "success")
            if wanted != "success" and status == "success":
                status = wanted
            if command == "get":
                message[variable] = self.value_of(variable)
            elif command == "set":
                self.sets.append((variable, reply[variable]))
                if wanted == "success" and self.accept_set:
                    self.apply_set(variable, reply[variable])
        message["status"] = status
        if status != "success":
            message["errormessage"] = self.error_message if self.error_message is not None else "simulated %s" % status
        return message

    def apply_set(self, variable, value):
        if variable == "heartbeatinterval" and isinstance(value, int) and value > 0:
            self.interval = value / 1e9
        elif variable == "logfile":
            self.values["logfile"] = []
        elif variable == "resultlist":
            self.values["resultlist"] = []

    async def contact(self, timeout=10.0):
        """One contact; returns its Contact (also kept in self.contacts)."""
        pending = await self.begin_contact(timeout)
        return await self.finish_contact(pending)

    async def begin_contact(self, timeout=10.0):
        """Connects, sends the heartbeat and reads the reply; returns what finish_contact takes."""
        seen = Contact()
        self.contacts.append(seen)
        start = time.monotonic()
        reader = writer = None
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection(self.host, self.port), timeout)
            writer.write(frame(self.heartbeat()))
            await writer.drain()
            seen.reply_text = await asyncio.wait_for(read_reply(reader), timeout)
            seen.latency = time.monotonic() - start
            seen.reply = json.loads(seen.reply_text)
            self.heartbeat_count += 1
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError) as error:
            seen.error = error
        return seen, reader, writer, start

    async def finish_contact(self, pending):
        """Sends the follow-up of a begun contact (unless follow_up is off) and closes it."""
        seen, reader, writer, start = pending
        try:
            if seen.error is None and self.follow_up:
                if self.answer_delay:
                    await asyncio.sleep(self.answer_delay)
                seen.follow_up = self.answer(seen.reply)
                writer.write(frame(seen.follow_up))
                await writer.drain()
                seen.duration = time.monotonic() - start
            if seen.error is None and self.settle:
                writer.write_eof()
                await asyncio.wait_for(reader.read(), 10.0)
        except (OSError, asyncio.TimeoutError, ValueError) as error:
            seen.error = error
        finally:
            if writer is not None:
                writer.close()
                try:
                    await writer.wait_closed()
                except OSError:
                    pass
        return seen

    async def run(self, contacts=None):
        """Contacts the daemon every interval, `contacts` times or until cancelled."""
        done = 0
        # The flag, not only the cancellation: wait_for may swallow a cancellation that
        # meets a completing read.
        while not self.stopped and (contacts is None or done < contacts):
            began = time.monotonic()
            await self.contact()
            done += 1
            await asyncio.sleep(max(0.0, self.interval - (time.monotonic() - began)))

    def start(self, contacts=None):
        self._task = asyncio.ensure_future(self.run(contacts))
        return self._task

    async def stop(self):
        self.stopped = True
        if self._task:
            self._task.cancel()
            try:
                await self._task
            except asyncio.CancelledError:
                pass
            self._task = None
