"""Many simulated devices contacting one daemon."""

import asyncio
import random

from .device import Device


class Fleet:
    """count devices named prefix-0 ... with one interval; start() spreads their first
    contacts over one interval so that the daemon sees an even rate."""

    def __init__(self, count, prefix="sim", **device_options):
        self.devices = [Device("%s-%d" % (prefix, i), **device_options) for i in range(count)]

    async def _run_one(self, device, delay, contacts):
        await asyncio.sleep(delay)
        await device.run(contacts)

    def start(self, contacts=None):
        self._tasks = [asyncio.ensure_future(self._run_one(d, random.uniform(0, d.interval), contacts))
                       for d in self.devices]
        return self._tasks

    async def stop(self):
        for device in self.devices:
            device.stopped = True
        for task in self._tasks:
            task.cancel()
        # A device in the middle of a contact ends it within its own time-out.
        await asyncio.wait(self._tasks, timeout=15)

    def contacts(self):
        return [c for d in self.devices for c in d.contacts]
