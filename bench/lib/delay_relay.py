#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that makes loopback look far away.

usage: delay_relay.py CONTROL_DIR

Listens on a free port of 127.0.0.1 and prints it on the first line of standard output. Each
connection it accepts is relayed to 127.0.0.1:{CONTROL_DIR/upstream}; every chunk is delivered
RTT/2 after it arrived, in each direction, and the first chunk of a connection one RTT later
still, for the TCP handshake a real distance would cost. RTT is read in milliseconds from
CONTROL_DIR/rtt_ms when a connection is accepted. Each accepted connection appends a line to
CONTROL_DIR/connections.
"""
import asyncio
import os
import sys
import time

control = sys.argv[1]


def read_number(name, default):
    try:
        with open(os.path.join(control, name)) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return default


async def pump(reader, writer, delay, first_extra):
    """Copies reader to writer, each chunk `delay` seconds after it arrived (the first one
    `first_extra` seconds more), in order."""
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            try:
                writer.write(data)
                await writer.drain()
            except (ConnectionError, OSError):
                break
        try:
            if writer.can_write_eof():
                writer.write_eof()
        except (ConnectionError, OSError):
            pass

    delivery = asyncio.ensure_future(deliver())
    extra = first_extra
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            queue.put_nowait((time.monotonic() + delay + extra, data))
            extra = 0
    except (ConnectionError, OSError):
        pass
    queue.put_nowait((time.monotonic() + delay, None))
    await delivery


async def relay(client_reader, client_writer):
    rtt = read_number("rtt_ms", 0) / 1000
    upstream = read_number("upstream", 0)
    with open(os.path.join(control, "connections"), "a") as log:
        log.write("accepted\n")
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", upstream)
    except OSError:
        client_writer.close()
        return
    for w in (client_writer, server_writer):
        sock = w.get_extra_info("socket")
        if sock is not None:
            import socket
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    await asyncio.gather(pump(client_reader, server_writer, rtt / 2, rtt),
                         pump(server_reader, client_writer, rtt / 2, 0))
    for w in (client_writer, server_writer):
        w.close()


async def main():
    server = await asyncio.start_server(relay, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
