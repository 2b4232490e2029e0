// Branches of the workspace header: names shown, when typing becomes a server search, which
// avatar files are refused and how an uploaded profile updates the session.
export const SERVER_SEARCH_DELAY_MS = 450;
export const MIN_TYPED_QUERY_LENGTH = 2;
export const AVATAR_MAX_BYTES = 4 * 1024 * 1024;

export function shownNameOf(session) {
  return session?.display_name || session?.username || '未登录';
}

/** The letter badge shown without an avatar picture. */
export function avatarLetterOf(name) {
  return name ? String.fromCodePoint(name.codePointAt(0)).toUpperCase() : '';
}

export function roleLabelOf(session) {
  return session?.role === 'publisher' ? '发布者' : '只读读者';
}

/**
 * What an input event in the search box leads to: a delayed server search of `text`, clearing
 * the active server search, or nothing (a single character only filters what is loaded).
 */
export function typingAction(localSearch, serverQuery) {
  const text = String(localSearch ?? '').trim();
  if (text !== '') {
    return text.length < MIN_TYPED_QUERY_LENGTH ? { kind: 'none' } : { kind: 'schedule', text };
  }
  return serverQuery ? { kind: 'clear' } : { kind: 'none' };
}

/** Enter searches the service at once, even for one character, or ends a server search. */
export function enterAction(localSearch, serverQuery) {
  const text = String(localSearch ?? '').trim();
  if (text !== '') return { kind: 'search', text };
  return serverQuery ? { kind: 'clear' } : { kind: 'none' };
}

/** The toast that refuses a chosen file, or null when it may be uploaded. */
export function avatarRefusal(file) {
  if (!String(file.type ?? '').startsWith('image/')) return '请选择图片文件';
  if (file.size > AVATAR_MAX_BYTES) return '头像不能超过 4MB';
  return null;
}

/**
 * The session after a profile answer: the profile's display name, avatar and role, everything else
 * kept. The user name stays the one the host holds for the session, which keys the account's lists:
 * a profile may answer with a name the host does not hold (a rename elsewhere, an answer that came
 * after a rename here).
 */
export function sessionWithProfile(session, profile) {
  if (!session) return session;
  return {
    ...session,
    display_name: profile.display_name,
    avatar_url: profile.avatar_url,
    role: profile.role,
  };
}

export function updateEntryLabel(checking, version) {
  const text = checking ? '正在检查更新…' : '检查更新';
  return version ? `${text} （v${version}）` : text;
}

export function isSearchShortcut(event) {
  return Boolean(event.ctrlKey || event.metaKey) && String(event.key).toLowerCase() === 'k';
}
