import { describe, expect, it } from 'vitest';
import { accountIdOf, accountNameOf, keyNameOf, normalizedServerUrl, serviceOf } from './accountIdentity.js';
import { DEFAULT_SERVER_URL } from '../signin/loginScreen.js';

// The same cases as the host's own table for the cache's service identity: a page that keyed
// accounts differently would count one account as two.
describe('serviceOf', () => {
  it.each([
    ['plain', 'http://localhost:5000', 'http://localhost:5000'],
    ['upper case host', 'http://LOCALHOST:5000', 'http://localhost:5000'],
    ['upper case scheme', 'HTTP://localhost:5000', 'http://localhost:5000'],
    ['trailing slashes and blanks', ' http://localhost:5000// ', 'http://localhost:5000'],
    ['no scheme', 'Localhost:5000', 'http://localhost:5000'],
    ['http default port', 'http://feed.example:80', 'http://feed.example'],
    ['https default port', 'HTTPS://Feed.Example:443/', 'https://feed.example'],
    ['default port with zeros', 'http://feed.example:0080', 'http://feed.example'],
    ['empty port', 'http://feed.example:', 'http://feed.example'],
    ['https on port 80 is another', 'https://feed.example:80', 'https://feed.example:80'],
    ['http on port 443 is another', 'http://feed.example:443', 'http://feed.example:443'],
    ['path keeps its case', 'http://Feed.example:80/API/', 'http://feed.example/API'],
    ['user keeps its case', 'http://Reader@Feed.example:80', 'http://Reader@feed.example'],
    ['ipv6 literal', 'http://[FE80::1]:80/', 'http://[fe80::1]'],
    ['ipv6 literal with port', 'http://[::1]:8080', 'http://[::1]:8080'],
  ])('%s: %j is %j', (_, address, service) => {
    expect(serviceOf(address)).toBe(service);
    // A key written in this form reads as the same service.
    expect(serviceOf(service)).toBe(service);
  });

  it.each([
    ['empty', ''],
    ['blank', ' \u3000'],
    ['absent', undefined],
  ])('an address that is %s is the default service', (_, address) => {
    expect(serviceOf(address)).toBe(serviceOf(DEFAULT_SERVER_URL));
  });

  it.each([
    ['no-break space and ideographic space are trimmed', '\u00a0http://a.example\u3000', 'http://a.example'],
    // U+FEFF is no white space to the host: it stays, and "http://" goes in front of it.
    ['a byte order mark is kept', '\ufeffa.example', 'http://\ufeffa.example'],
    ['only ASCII letters of the scheme fold', 'Https://a.example', 'https://a.example'],
  ])('%s', (_, address, normalized) => {
    expect(normalizedServerUrl(address)).toBe(normalized);
  });
});

describe('accountNameOf', () => {
  const repeat = (piece, times) => piece.repeat(times);
  it.each([
    ['plain', 'reader', 'reader'],
    ['space and slash', 'a b/c', 'a_b_c'],
    ['punctuation replaced', 'a?b*c:d', 'a_b_c_d'],
    ['hyphen and dot kept', 'x.y-z_w', 'x.y-z_w'],
    ['parent folder stays inside', '../x', '.._x'],
    ['underscores trimmed', '__x__', 'x'],
    ['replaced then trimmed', '!a!', 'a'],
    ['empty is guest', '', 'guest'],
    ['only replaced is guest', '!!', 'guest'],
    ['only underscores is guest', '___', 'guest'],
    ['chinese kept', '张三', '张三'],
    // Vowel signs are alphabetic marks and stay; the virama is not alphabetic.
    ['devanagari marks', 'हिन्दी', 'हिन_दी'],
    ['other numbers kept', '①Ⓐ', '①Ⓐ'],
    ['emoji replaced', 'a😀b', 'a_b'],
    ['a lone surrogate replaced', 'a\ud800b', 'a_b'],
    ['cut after 48', repeat('a', 60), repeat('a', 48)],
    ['cut counts characters, not code units', repeat('𠀀', 60), repeat('𠀀', 48)],
    ['cut after trim', `__${repeat('b', 50)}`, repeat('b', 48)],
    ['cut keeps a trailing low line', `_${repeat('a', 47)}_bbb`, `${repeat('a', 47)}_`],
    ['no user at all is guest', undefined, 'guest'],
  ])('%s', (_, username, name) => {
    expect(accountNameOf(username)).toBe(name);
  });
});

describe('keyNameOf', () => {
  it.each([
    ['a plain name stays as it is', 'demo', 'demo'],
    ['what a file name would clean stays', '__zed!', '__zed!'],
    ['"@" is escaped', 'a@b', 'a%40b'],
    ['"%" is escaped first in effect', 'a%40b', 'a%2540b'],
    ['white space is kept', ' a ', ' a '],
    ['no name is the empty text', undefined, ''],
  ])('%s', (_, username, keyName) => {
    expect(keyNameOf(username)).toBe(keyName);
  });
});

describe('accountIdOf', () => {
  const session = (server_url, username) => ({ server_url, username, logged_in: true });

  it.each([
    ['the host name in capitals', session('http://LOCALHOST:5000', 'alice')],
    ['a trailing slash', session('http://localhost:5000/', 'alice')],
    ['no scheme', session('localhost:5000', 'alice')],
  ])('%s is the same account', (_, other) => {
    expect(accountIdOf(other)).toBe(accountIdOf(session('http://localhost:5000', 'alice')));
  });

  it.each([
    ['another port', session('http://localhost:5001', 'alice')],
    ['another scheme', session('https://localhost:5000', 'alice')],
    ['another path', session('http://localhost:5000/b', 'alice')],
    ['another user', session('http://localhost:5000', 'bob')],
    ['the user name in capitals', session('http://localhost:5000', 'Alice')],
  ])('%s is another account', (_, other) => {
    expect(accountIdOf(other)).not.toBe(accountIdOf(session('http://localhost:5000', 'alice')));
  });

  // Names the cache file's naming folds together are still two accounts.
  const long = 'a'.repeat(48);
  it.each([
    ['zed', 'zed_'],
    ['zed', '__zed'],
    ['zed_', '__zed'],
    [`${long}b`, `${long}c`],
    ['alice', 'alice!'],
    ['a%40b', 'a@b'],
    ['a%b', 'a%25b'],
    ['', 'guest'],
    ['', '___'],
  ])('%j and %j are two accounts', (one, other) => {
    expect(accountIdOf(session('http://localhost:5000', one))).not.toBe(
      accountIdOf(session('http://localhost:5000', other)),
    );
  });

  it('a user part of the address cannot pass for the user name', () => {
    expect(accountIdOf(session('http://b@x.example', 'a'))).not.toBe(accountIdOf(session('http://x.example', 'a@b')));
  });
});
