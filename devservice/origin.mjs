// Pictures in the bodies of the stand-in's own messages live below the stand-in, whose address
// only a request knows: the port is picked at start, and the client may have reached it by
// another name. A stored body holds ORIGIN_MARK where that address goes, and every answer writes
// the origin the request reached, so the client loads the picture from where it got the body.

export const ORIGIN_MARK = '{{origin}}';

// A Host header is written into Markdown, so only a plain host name or address with a port will
// do; anything else (or none) gives the address the stand-in listens on.
const PLAIN_HOST = /^(?:[A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(?::\d{1,5})?$/;

export function requestOrigin(req, listeningUrl) {
  const host = req.headers.host;
  return typeof host === 'string' && PLAIN_HOST.test(host) ? `http://${host}` : listeningUrl;
}

/** The message as a client at `origin` reads it. */
export function withOrigin(message, origin) {
  if (typeof message.body !== 'string' || !message.body.includes(ORIGIN_MARK)) return message;
  return { ...message, body: message.body.replaceAll(ORIGIN_MARK, origin) };
}
