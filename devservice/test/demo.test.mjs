import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { createState } from '../data.mjs';
import { DEMO_FIRST_DELAY_MS, DEMO_MAX_INTERVAL_MS, DEMO_MIN_INTERVAL_MS, startDemoPublisher } from '../demo.mjs';
import { withOrigin } from '../origin.mjs';
import { staticFile } from '../static.mjs';

// Runs the publisher on a hand-driven clock and records what it broadcasts.
function drive(rounds, random = () => 0.5) {
  const state = createState();
  const sent = [];
  const delays = [];
  let pending = null;
  const stop = startDemoPublisher(
    { state, hub: { broadcast: (event) => sent.push(event) } },
    { random, schedule: (fn, delay) => { delays.push(delay); pending = fn; return 1; }, cancel: () => { pending = null; } },
  );
  for (let i = 0; i < rounds && pending; i++) pending();
  return { state, sent, delays, stop, fire: () => pending?.() };
}

describe('demo publisher', () => {
  it('publishes fresh messages with new ids, stored like any other, at spaced intervals', () => {
    const { state, sent, delays } = drive(3);
    const seededMax = Math.max(...createState().messages.map((m) => m.id));
    assert.deepEqual(sent.map((e) => e.id), [seededMax + 1, seededMax + 2, seededMax + 3]);
    assert.ok(sent.every((e) => e.type === 'message' && Date.now() - Date.parse(e.created_at) < 5000));
    assert.deepEqual(state.messages.slice(-3).map((m) => m.id), sent.map((e) => e.id));
    assert.equal(delays[0], DEMO_FIRST_DELAY_MS);
    assert.ok(delays.slice(1).every((d) => d >= DEMO_MIN_INTERVAL_MS && d <= DEMO_MAX_INTERVAL_MS));
  });

  it('brings, within one round of stories, urgent ones, a picture and an audio brief that the stand-in serves', () => {
    const { sent } = drive(10);
    assert.ok(sent.filter((e) => e.level === 'urgent').length >= 1);
    const withCover = sent.find((e) => e.cover);
    const withAudio = sent.find((e) => e.audio);
    assert.ok(withCover && withAudio);
    const state = createState();
    assert.equal(staticFile(state, withCover.cover).type, 'image/png');
    assert.equal(staticFile(state, withAudio.audio.url).type, 'audio/wav');
    assert.ok(new Set(sent.map((e) => e.channel_id)).size >= 5);
  });

  it('writes the picture in a body with the origin a client reached, at a path the stand-in serves', () => {
    const { sent } = drive(10);
    const { body } = withOrigin(sent.find((e) => e.body.includes('![')), 'http://127.0.0.1:8787');
    const address = /!\[[^\]]*\]\((http:\/\/127\.0\.0\.1:8787(\/static\/[^)]+))\)/.exec(body);
    assert.ok(address, body);
    assert.equal(staticFile(createState(), address[2]).type, 'image/png');
  });

  it('stops when asked', () => {
    const { sent, stop, fire } = drive(1);
    stop();
    fire();
    assert.equal(sent.length, 1);
  });
});
