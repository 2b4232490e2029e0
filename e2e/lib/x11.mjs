// A few X11 requests spoken directly over the display socket. Without a window manager nothing
// turns a close request into the WM_DELETE_WINDOW message that Qt handles as a window close, and
// xdotool can only destroy or kill a window; this sends the message the way a window manager would.
import net from 'node:net';

const OPCODE_INTERN_ATOM = 16;
const OPCODE_SEND_EVENT = 25;
const CLIENT_MESSAGE = 33;

function displaySocketPath(display) {
  const match = /^:(\d+)/.exec(display ?? '');
  if (!match) throw new Error(`unsupported DISPLAY ${display}`);
  return `/tmp/.X11-unix/X${match[1]}`;
}

const pad4 = (n) => (4 - (n % 4)) % 4;

class Connection {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiters = [];
    socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.pump();
    });
    socket.on('error', (error) => this.waiters.splice(0).forEach((w) => w.reject(error)));
  }

  /** Waits for `size(buffer)` bytes (size returns null while the length is not yet known). */
  read(size) {
    return new Promise((resolve, reject) => {
      this.waiters.push({ size, resolve, reject });
      this.pump();
    });
  }

  pump() {
    while (this.waiters.length) {
      const { size, resolve } = this.waiters[0];
      const need = size(this.buffer);
      if (need === null || this.buffer.length < need) return;
      this.waiters.shift();
      const out = this.buffer.subarray(0, need);
      this.buffer = this.buffer.subarray(need);
      resolve(out);
    }
  }

  /** Reads the next reply, skipping events and raising errors. */
  async reply() {
    for (;;) {
      const packet = await this.read((b) => (b.length < 8 ? null : b[0] === 1 ? 32 + 4 * b.readUInt32LE(4) : 32));
      if (packet[0] === 1) return packet;
      if (packet[0] === 0) throw new Error(`X11 error code ${packet[1]}`);
    }
  }
}

async function connect(display) {
  const socket = net.createConnection(displaySocketPath(display));
  await new Promise((resolve, reject) => {
    socket.once('connect', resolve);
    socket.once('error', reject);
  });
  const connection = new Connection(socket);
  // Little-endian, protocol 11.0, no authorisation (the test server runs without any).
  const setup = Buffer.alloc(12);
  setup.write('l', 0, 'ascii');
  setup.writeUInt16LE(11, 2);
  socket.write(setup);
  const head = await connection.read((b) => (b.length < 8 ? null : 8 + 4 * b.readUInt16LE(6)));
  if (head[0] !== 1) {
    socket.destroy();
    throw new Error(`X11 connection refused: ${head.subarray(8, 8 + head[1]).toString()}`);
  }
  return connection;
}

async function internAtom(connection, name) {
  const length = Buffer.byteLength(name);
  const request = Buffer.alloc(8 + length + pad4(length));
  request[0] = OPCODE_INTERN_ATOM;
  request.writeUInt16LE(request.length / 4, 2);
  request.writeUInt16LE(length, 4);
  request.write(name, 8, 'latin1');
  connection.socket.write(request);
  const reply = await connection.reply();
  return reply.readUInt32LE(8);
}

/** Asks a top-level window to close, as a window manager's close button does. */
export async function requestClose(display, windowId) {
  const connection = await connect(display);
  try {
    const protocols = await internAtom(connection, 'WM_PROTOCOLS');
    const deleteWindow = await internAtom(connection, 'WM_DELETE_WINDOW');
    const request = Buffer.alloc(44);
    request[0] = OPCODE_SEND_EVENT;
    request[1] = 0; // do not propagate
    request.writeUInt16LE(11, 2);
    request.writeUInt32LE(windowId, 4);
    request.writeUInt32LE(0, 8); // no event mask: delivered to the window's owner
    const event = request.subarray(12);
    event[0] = CLIENT_MESSAGE;
    event[1] = 32; // format
    event.writeUInt32LE(windowId, 4);
    event.writeUInt32LE(protocols, 8);
    event.writeUInt32LE(deleteWindow, 12);
    event.writeUInt32LE(0, 16); // CurrentTime
    connection.socket.write(request);
    // A round trip makes sure the server has handled the event before the socket goes.
    await internAtom(connection, 'WM_PROTOCOLS');
  } finally {
    connection.socket.destroy();
  }
}

const OPCODE_SET_INPUT_FOCUS = 42;

/** Takes the keyboard focus away from every window, as a click on another program would. */
export async function dropFocus(display) {
  const connection = await connect(display);
  try {
    const request = Buffer.alloc(12);
    request[0] = OPCODE_SET_INPUT_FOCUS;
    request[1] = 0; // revert to None
    request.writeUInt16LE(3, 2);
    request.writeUInt32LE(0, 4); // None
    request.writeUInt32LE(0, 8); // CurrentTime
    connection.socket.write(request);
    await internAtom(connection, 'WM_PROTOCOLS');
  } finally {
    connection.socket.destroy();
  }
}

const OPCODE_GET_GEOMETRY = 14;
const OPCODE_GET_IMAGE = 73;
const Z_PIXMAP = 2;

/** A connection kept open for many quick requests (sampling a window's pixels as it appears). */
export async function openDisplay(display) {
  const connection = await connect(display);
  // One request at a time: replies are read in order.
  let queue = Promise.resolve();
  const serial = (work) => {
    const next = queue.then(work, work);
    queue = next.catch(() => {});
    return next;
  };
  return {
    /** {x, y, width, height} relative to the parent (the root, without a window manager). */
    geometry: (windowId) =>
      serial(async () => {
        const request = Buffer.alloc(8);
        request[0] = OPCODE_GET_GEOMETRY;
        request.writeUInt16LE(2, 2);
        request.writeUInt32LE(windowId, 4);
        connection.socket.write(request);
        const reply = await connection.reply();
        return {
          x: reply.readInt16LE(12),
          y: reply.readInt16LE(14),
          width: reply.readUInt16LE(16),
          height: reply.readUInt16LE(18),
        };
      }),
    /** The pixels of a rectangle of a viewable window as 0xRRGGBB values; throws when not viewable. */
    pixels: (windowId, x, y, width, height) =>
      serial(async () => {
        const request = Buffer.alloc(20);
        request[0] = OPCODE_GET_IMAGE;
        request[1] = Z_PIXMAP;
        request.writeUInt16LE(5, 2);
        request.writeUInt32LE(windowId, 4);
        request.writeInt16LE(x, 8);
        request.writeInt16LE(y, 10);
        request.writeUInt16LE(width, 12);
        request.writeUInt16LE(height, 14);
        request.writeUInt32LE(0xffffffff, 16);
        connection.socket.write(request);
        const reply = await connection.reply();
        const depth = reply[1];
        if (depth !== 24 && depth !== 32) throw new Error(`unsupported depth ${depth}`);
        const data = reply.subarray(32);
        const values = [];
        for (let i = 0; i + 4 <= width * height * 4; i += 4) values.push(data.readUInt32LE(i) & 0xffffff);
        return values;
      }),
    close: () => connection.socket.destroy(),
  };
}
