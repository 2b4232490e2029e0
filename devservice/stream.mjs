// The live event stream: every open `/api/stream` connection, the resume backlog and the fan-out of
// message, update and recall events. Each event goes out as one `data: <json>` line and a blank line.

import { withOrigin } from './origin.mjs';

export function eventText(value) {
  return `data: ${JSON.stringify(value)}\n\n`;
}

export function messageEvent(message) {
  return { ...message, type: 'message' };
}

export class StreamHub {
  constructor() {
    this.clients = new Set();
  }

  get size() {
    return this.clients.size;
  }

  // Starts a stream: headers at once (the client reports "online" on them), then every stored message
  // after `lastId` in id order, then live events. Messages carry `origin` (the stream request's) in
  // their pictures' addresses.
  open(req, res, { lastId, userId, backlog, keepaliveMs, origin }) {
    res.writeHead(200, {
      'content-type': 'text/event-stream; charset=utf-8',
      'cache-control': 'no-cache',
      connection: 'keep-alive',
      'x-accel-buffering': 'no',
    });
    res.flushHeaders();
    // A write racing a peer that just went away must not take the process down.
    res.on('error', () => {});
    const client = { res, userId, lastId, origin, openedAt: new Date().toISOString() };
    this.clients.add(client);
    for (const message of backlog) res.write(eventText(messageEvent(withOrigin(message, origin))));
    const keepalive = setInterval(() => res.write(': keepalive\n\n'), keepaliveMs);
    keepalive.unref();
    const forget = () => {
      clearInterval(keepalive);
      this.clients.delete(client);
    };
    // The response's close (not the request's, which fires once the request body is read) marks the
    // connection going away.
    res.on('close', forget);
  }

  broadcast(event) {
    return this.broadcastAll([event]);
  }

  // Every event to every stream, in one write each.
  broadcastAll(events) {
    for (const client of this.clients)
      client.res.write(events.map((event) => eventText(withOrigin(event, client.origin))).join(''));
    return this.clients.size;
  }

  // Text as it is (malformed events, other framing).
  writeAll(text) {
    for (const client of this.clients) client.res.write(text);
    return this.clients.size;
  }

  // Ends every stream: "end" finishes the body cleanly, "destroy" cuts the connection mid-body.
  closeAll(mode = 'end') {
    const count = this.clients.size;
    for (const client of [...this.clients]) {
      if (mode === 'destroy') client.res.destroy();
      else client.res.end();
      this.clients.delete(client);
    }
    return count;
  }

  describe() {
    return [...this.clients].map(({ userId, lastId, openedAt }) => ({ user_id: userId, last_id: lastId, opened_at: openedAt }));
  }
}
