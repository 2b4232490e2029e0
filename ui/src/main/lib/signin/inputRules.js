// Input rules shared by the sign-in screen and the account centre. Each screen words its own messages;
// these only answer whether a value passes. Lengths are UTF-16 code units, as the fields count them,
// and passwords are never trimmed: spaces typed in a password are part of it.

export const PHONE_PATTERN = /^1[3-9]\d{9}$/;
export const SMS_CODE_PATTERN = /^\d{4,8}$/;
export const LOGIN_NAME_PATTERN = /^[A-Za-z0-9_-]+$/;
export const LOGIN_NAME_MIN_LENGTH = 2;
export const LOGIN_NAME_MAX_LENGTH = 64;

function trimmed(text) {
  return String(text ?? '').trim();
}

/** An 11-digit mainland mobile number: 1, then 3 to 9, then nine digits. */
export function isValidPhone(text) {
  return PHONE_PATTERN.test(trimmed(text));
}

/** An SMS code of 4 to 8 digits. */
export function isValidSmsCode(text) {
  return SMS_CODE_PATTERN.test(trimmed(text));
}

/**
 * What is wrong with a login name, checked on its trimmed text: 'length' (outside 2–64), 'characters'
 * (anything but letters, digits, "_" and "-"), or null when it passes. Length is checked first, so a
 * one-character name of a forbidden character is reported as too short.
 */
export function loginNameProblem(name) {
  const text = trimmed(name);
  if (text.length < LOGIN_NAME_MIN_LENGTH || text.length > LOGIN_NAME_MAX_LENGTH) return 'length';
  if (!LOGIN_NAME_PATTERN.test(text)) return 'characters';
  return null;
}

export function isValidLoginName(name) {
  return loginNameProblem(name) === null;
}

/** A password of at least `minimum` characters, counted as typed. */
export function isLongEnoughPassword(password, minimum) {
  return typeof password === 'string' && password.length >= minimum;
}
