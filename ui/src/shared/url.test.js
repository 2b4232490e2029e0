import { describe, expect, it } from 'vitest';
import { resolveUrl } from './url.js';

describe('resolveUrl', () => {
  it.each([
    ['/avatars/a.png', 'http://feed.test/', 'http://feed.test/avatars/a.png'],
    ['/avatars/a.png', 'http://feed.test//', 'http://feed.test//avatars/a.png'],
    ['avatars/a.png', 'http://feed.test/', 'http://feed.test/avatars/a.png'],
    ['avatars/a.png', 'http://feed.test', 'http://feed.test/avatars/a.png'],
    ['HTTPS://cdn.test/a.png', 'http://feed.test', 'HTTPS://cdn.test/a.png'],
    ['data:image/png;base64,AA', 'http://feed.test', 'data:image/png;base64,AA'],
    ['//cdn.test/a.png', 'http://feed.test', 'http://feed.test//cdn.test/a.png'],
    ['', 'http://feed.test', ''],
    [null, 'http://feed.test', ''],
  ])('%s on %s', (path, server, expected) => {
    expect(resolveUrl(path, server)).toBe(expected);
  });
});
