import { describe, expect, it } from 'vitest';
import {
  isLongEnoughPassword,
  isValidLoginName,
  isValidPhone,
  isValidSmsCode,
  loginNameProblem,
} from './inputRules.js';

describe('isValidPhone', () => {
  it.each([
    ['13800138000', true],
    ['19912345678', true],
    ['  13800138000 ', true],
    ['12800138000', false], // second digit 2
    ['11800138000', false], // second digit 1
    ['1380013800', false], // ten digits
    ['138001380001', false], // twelve digits
    ['23800138000', false],
    ['1380013800a', false],
    ['138 0013 8000', false],
    ['１３８００１３８０００', false], // full-width digits are not digits here
    ['', false],
    [null, false],
    [undefined, false],
  ])('%j → %s', (text, valid) => {
    expect(isValidPhone(text)).toBe(valid);
  });
});

describe('isValidSmsCode', () => {
  it.each([
    ['1234', true],
    ['12345678', true],
    [' 123456 ', true],
    ['123', false],
    ['123456789', false],
    ['12a456', false],
    ['12 456', false],
    ['', false],
    [null, false],
  ])('%j → %s', (text, valid) => {
    expect(isValidSmsCode(text)).toBe(valid);
  });
});

describe('loginNameProblem', () => {
  it.each([
    ['ab', null],
    ['  ab  ', null], // judged on the trimmed text
    ['user_name-01', null],
    ['a'.repeat(64), null],
    ['a', 'length'],
    ['   a   ', 'length'],
    ['', 'length'],
    ['a'.repeat(65), 'length'],
    ['张三', 'characters'], // two characters pass the length check first
    ['张', 'length'],
    ['user name', 'characters'],
    ['user.name', 'characters'],
    ['user@host', 'characters'],
    ['😀😀', 'characters'], // two code points, four code units
    ['😀', 'characters'], // one code point but two code units: long enough
  ])('%j → %s', (name, problem) => {
    expect(loginNameProblem(name)).toBe(problem);
    expect(isValidLoginName(name)).toBe(problem === null);
  });
});

describe('isLongEnoughPassword', () => {
  it.each([
    ['12345678', 8, true],
    ['1234567', 8, false],
    ['        ', 8, true], // spaces count: passwords are never trimmed
    ['  1234  ', 8, true],
    ['123456', 6, true],
    ['12345', 6, false],
    ['', 6, false],
    [undefined, 6, false],
  ])('%j with minimum %i → %s', (password, minimum, ok) => {
    expect(isLongEnoughPassword(password, minimum)).toBe(ok);
  });
});
