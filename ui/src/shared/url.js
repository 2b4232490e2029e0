/**
 * Joins an address that the service gave (absolute, or a path below the service) with the service
 * address. Absolute http(s) and data: addresses are kept as they are.
 */
export function resolveUrl(path, server) {
  if (!path) return '';
  if (/^https?:\/\//i.test(path) || path.startsWith('data:')) return path;
  const base = String(server ?? '').endsWith('/') ? String(server).slice(0, -1) : String(server ?? '');
  return base + (path.startsWith('/') ? '' : '/') + path;
}
