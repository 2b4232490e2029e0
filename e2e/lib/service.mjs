// The service stand-in's control endpoints and API, as the tests reach them from outside the program.
import assert from 'node:assert/strict';

async function call(session, method, path, body) {
  const response = await fetch(`${session.serviceUrl}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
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

/** The logged API requests of one method and path, oldest first, with their bodies decoded. */
export async function loggedRequests(session, method, path) {
  const log = await controlState(session, 'requests');
  return log
    .filter((entry) => entry.method === method && entry.path === path)
    .map((entry) => ({ ...entry, json: entry.body ? JSON.parse(entry.body) : null }));
}

/** Calls the service API directly, as another client would. */
export function api(session, method, path, body) {
  return call(session, method, path, body);
}
