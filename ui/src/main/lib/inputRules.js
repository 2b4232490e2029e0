// Input rules shared by the sign-in screen and the account centre. Passwords are never trimmed.

export const PHONE_PATTERN = /^1[3-9]\d{9}$/;
export const SMS_CODE_PATTERN = /^\d{4,8}$/;
export const LOGIN_NAME_PATTERN = /^[A-Za-z0-9_-]+$/;
export const LOGIN_NAME_MIN = 2;
export const LOGIN_NAME_MAX = 64;

export function isPhone(text) {
  return PHONE_PATTERN.test(String(text ?? '').trim());
}

export function isSmsCode(text) {
  return SMS_CODE_PATTERN.test(String(text ?? '').trim());
}

/** Length in UTF-16 code units. */
export function isLoginNameLength(name) {
  return name.length >= LOGIN_NAME_MIN && name.length <= LOGIN_NAME_MAX;
}

export function isLoginNameText(name) {
  return LOGIN_NAME_PATTERN.test(name);
}
