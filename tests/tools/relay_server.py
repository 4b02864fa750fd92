#!/usr/bin/python3
"""A room relay for tests, on 127.0.0.1: every client joins one room.

Prints "PORT <n>" once it listens. Options shape its behaviour:
  --port N          listen on N (default 0: any free port)
  --pong-delay-ms N answer each ping after N ms
  --no-welcome      accept the WebSocket but never send "welcome"
  --cert F --key F  serve wss:// with that certificate
  --log F           append every message received, one JSON line each
"""
import argparse
import asyncio
import itertools
import json
import ssl
import sys
import urllib.parse

import websockets

members = {}  # player id -> dict(name, clientType, gameId, latencyMs, paused, socket)
ids = itertools.count(1)


def public(pid, m):
    out = {"playerId": pid, "name": m["name"], "clientType": m["clientType"], "paused": m["paused"]}
    if m["gameId"] is not None:
        out["gameId"] = m["gameId"]
    if m["latencyMs"] is not None:
        out["latencyMs"] = m["latencyMs"]
    return out


async def send(ws, obj):
    try:
        await ws.send(json.dumps(obj))
    except websockets.ConnectionClosed:
        pass


async def others(pid, obj):
    for other, m in list(members.items()):
        if other != pid:
            await send(m["socket"], obj)


async def handler(ws, path=None):
    path = getattr(ws, "path", path) or "/"
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
    first = lambda k: query.get(k, [None])[0]
    pid = "p%d" % next(ids)
    game_id = first("gameId")
    m = {"name": first("name") or "", "clientType": first("clientType") or "",
         "gameId": int(game_id) if game_id else None, "latencyMs": None, "paused": False, "socket": ws}
    if args.log:
        with open(args.log, "a") as f:
            f.write(json.dumps({"connect": path}) + "\n")
    if not args.no_welcome:
        await send(ws, {"type": "welcome", "playerId": pid,
                        "players": [public(p, o) for p, o in members.items()]})
    members[pid] = m
    await others(pid, dict(public(pid, m), type="player_joined"))
    try:
        async for text in ws:
            if args.log:
                with open(args.log, "a") as f:
                    f.write(text + "\n")
            msg = json.loads(text)
            kind = msg.get("type")
            if kind == "ping":
                if args.pong_delay_ms:
                    await asyncio.sleep(args.pong_delay_ms / 1000)
                await send(ws, {"type": "pong", "t": msg.get("t")})
            elif kind == "set_game_id":
                m["gameId"] = msg.get("gameId")
                await others(pid, {"type": "player_game_id", "playerId": pid, "gameId": m["gameId"]})
            elif kind == "report_latency":
                m["latencyMs"] = msg.get("ms")
                await others(pid, {"type": "player_latency", "playerId": pid, "ms": m["latencyMs"]})
            elif kind == "midi":
                out = dict(msg)
                if m["gameId"] is not None:
                    out["gameId"] = m["gameId"]
                await others(pid, out)
    except websockets.ConnectionClosed:
        pass
    finally:
        members.pop(pid, None)
        await others(pid, {"type": "player_left", "playerId": pid})


async def main():
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    server = await websockets.serve(handler, "127.0.0.1", args.port, ssl=context, ping_interval=None)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Future()


parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--pong-delay-ms", type=int, default=0)
parser.add_argument("--no-welcome", action="store_true")
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--log")
args = parser.parse_args()
try:
    asyncio.run(main())
except KeyboardInterrupt:
    sys.exit(0)
