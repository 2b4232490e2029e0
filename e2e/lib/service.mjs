// The service stand-in's control endpoints and API, as the tests reach them from outside the program.
import assert from 'node:assert/strict';

async function call(session, method, path, body, as = 'json', token = null) {
  const response = await fetch(`${session.serviceUrl}${path}`, {
    method,
    headers: {
      ...(body === undefined ? {} : { 'content-type': 'application/json' }),
      ...(token === null ? {} : { authorization: `Bearer ${token}` }),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (as === 'bytes') return { status: response.status, body: Buffer.from(await response.arrayBuffer()) };
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null };
}

/** POSTs to a control endpoint ("publish", "config", …) and answers its JSON. */
export async function control(session, name, body = {}) {
  const { status, body: answer } = await call(session, 'POST', `/__control/${name}`, body);
  assert.equal(status, 200, `control ${name}: ${JSON.stringify(answer)}`);
  return answer;
}

/** GETs a control endpoint ("requests", "sms", …). */
export async function controlState(session, name) {
  const { status, body } = await call(session, 'GET', `/__control/${name}`);
  assert.equal(status, 200);
  return body;
}

function jsonOrNull(text) {
  try {
    return text ? JSON.parse(text) : null;
  } catch {
    return null; // a multipart or other non-JSON body
  }
}

/** The logged API requests of one method and path, oldest first, with JSON bodies decoded. */
export async function loggedRequests(session, method, path) {
  const log = await controlState(session, 'requests');
  return log
    .filter((entry) => entry.method === method && entry.path === path)
    .map((entry) => ({ ...entry, json: jsonOrNull(entry.body) }));
}

/** Calls the service API directly, as another client would; `as` "bytes" answers the raw body. */
export function api(session, method, path, body, as = 'json') {
  return call(session, method, path, body, as);
}

/**
 * Signs in to the service API as `username`, as another computer would, and calls `method` `path`
 * on that account's behalf; answers the call's status and JSON.
 */
export async function apiAs(session, username, password, method, path, body) {
  const signedIn = await call(session, 'POST', '/api/auth/login', { username, password });
  assert.equal(signedIn.status, 200, `sign-in of ${username}: ${JSON.stringify(signedIn.body)}`);
  return call(session, method, path, body, 'json', signedIn.body.access_token);
}
