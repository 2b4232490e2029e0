// Small HTTP helpers shared by the API and control routes: body reading, JSON answers, FastAPI-shaped
// validation errors and the one-part multipart parser of the avatar upload.

export const MAX_BODY_BYTES = 16 * 1024 * 1024;

// A refusal with an HTTP status and the `detail` the client shows (a text, or a list for 422).
export class ApiError extends Error {
  constructor(status, detail, headers = {}) {
    super(typeof detail === 'string' ? detail : `HTTP ${status}`);
    this.status = status;
    this.detail = detail;
    this.headers = headers;
  }
}

export function readBody(req, limit = MAX_BODY_BYTES) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new ApiError(413, '请求体过大'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

export function sendJson(res, status, value, headers = {}) {
  if (res.headersSent || res.destroyed) return;
  const text = value === undefined ? '' : JSON.stringify(value);
  res.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': Buffer.byteLength(text),
    ...headers,
  });
  res.end(text);
}

export function sendBytes(res, status, bytes, contentType, headers = {}) {
  if (res.headersSent || res.destroyed) return;
  res.writeHead(status, { 'content-type': contentType, 'content-length': bytes.length, ...headers });
  res.end(bytes);
}

function validationItem(type, loc, msg, input) {
  return { type, loc, msg, input };
}

// Parses a JSON request body; an empty or malformed one is refused the way the service refuses it.
export function parseJson(buffer) {
  const text = buffer.toString('utf8');
  try {
    return JSON.parse(text);
  } catch {
    throw new ApiError(422, [validationItem('json_invalid', ['body', 0], 'JSON decode error', text)]);
  }
}

const TYPE_CHECKS = {
  string: (v) => typeof v === 'string',
  integer: (v) => Number.isInteger(v),
  boolean: (v) => typeof v === 'boolean',
};

const TYPE_MESSAGES = {
  string: ['string_type', 'Input should be a valid string'],
  integer: ['int_type', 'Input should be a valid integer'],
  boolean: ['bool_type', 'Input should be a valid boolean'],
};

// Checks a parsed body against {key: 'string' | 'string?' | 'integer?' ...}; "?" marks an optional key
// that may also be null. Every failure is collected, as the service lists them all in one 422.
export function validate(body, schema) {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) {
    throw new ApiError(422, [validationItem('model_attributes_type', ['body'], 'Input should be a valid dictionary', body)]);
  }
  const problems = [];
  for (const [key, spec] of Object.entries(schema)) {
    const optional = spec.endsWith('?');
    const type = optional ? spec.slice(0, -1) : spec;
    const value = body[key];
    if (value === undefined || (optional && value === null)) {
      if (!optional) problems.push(validationItem('missing', ['body', key], 'Field required', body));
      continue;
    }
    if (!TYPE_CHECKS[type](value)) {
      const [kind, msg] = TYPE_MESSAGES[type];
      problems.push(validationItem(kind, ['body', key], msg, value));
    }
  }
  if (problems.length) throw new ApiError(422, problems);
  return body;
}

// Reads an integer query parameter; absent gives `fallback`, anything not an integer is a 422.
export function queryInteger(params, key, fallback) {
  if (!params.has(key)) return fallback;
  const text = params.get(key);
  if (!/^-?\d+$/.test(text.trim())) {
    throw new ApiError(422, [validationItem('int_parsing', ['query', key], 'Input should be a valid integer, unable to parse string as an integer', text)]);
  }
  return Number(text.trim());
}

function headerParameter(header, name) {
  const match = new RegExp(`;\\s*${name}="([^"]*)"|;\\s*${name}=([^;\\s]*)`, 'i').exec(header);
  return match ? (match[1] ?? match[2]) : undefined;
}

// Splits a multipart/form-data body into its parts: [{name, filename, contentType, data}].
export function parseMultipart(buffer, contentType) {
  if (!/^multipart\/form-data/i.test(contentType ?? '')) return null;
  const boundary = headerParameter(contentType, 'boundary');
  if (!boundary) return null;
  const delimiter = Buffer.from(`--${boundary}`);
  const parts = [];
  let position = buffer.indexOf(delimiter);
  while (position !== -1) {
    let start = position + delimiter.length;
    if (buffer.subarray(start, start + 2).toString() === '--') break;
    if (buffer.subarray(start, start + 2).toString() === '\r\n') start += 2;
    const next = buffer.indexOf(delimiter, start);
    if (next === -1) break;
    // The part's content ends with the CR LF that precedes the next delimiter.
    const end = buffer.subarray(next - 2, next).toString() === '\r\n' ? next - 2 : next;
    const part = buffer.subarray(start, end);
    const headerEnd = part.indexOf('\r\n\r\n');
    if (headerEnd !== -1) {
      const headers = {};
      for (const line of part.subarray(0, headerEnd).toString('utf8').split('\r\n')) {
        const colon = line.indexOf(':');
        if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
      }
      const disposition = headers['content-disposition'] ?? '';
      const extended = /;\s*filename\*=UTF-8''([^;\s]*)/i.exec(disposition);
      parts.push({
        name: headerParameter(disposition, 'name'),
        filename: extended ? decodeURIComponent(extended[1]) : headerParameter(disposition, 'filename'),
        contentType: headers['content-type'] ?? '',
        data: part.subarray(headerEnd + 4),
      });
    }
    position = next;
  }
  return parts;
}
