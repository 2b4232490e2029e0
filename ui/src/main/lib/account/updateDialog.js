// What the update dialog derives from the offer and the installation's progress.

/**
 * Release notes as plain lines: list markers ("-" or "*") and surrounding blanks removed, empty
 * lines dropped. Nothing else is read as Markdown, so a heading keeps its # marks.
 */
export function noteLines(body) {
  if (!body) return [];
  return String(body)
    .split('\n')
    .map((line) => line.replace(/^\s*[-*]?\s*/, '').trim())
    .filter((line) => line !== '');
}

const twoDigits = (n) => String(n).padStart(2, '0');

/** The local calendar date of `date` as YYYY-MM-DD, or '' when it is empty or no date. */
export function publishedDate(date) {
  if (!date) return '';
  const parsed = new Date(date);
  if (Number.isNaN(parsed.getTime())) return '';
  return `${parsed.getFullYear()}-${twoDigits(parsed.getMonth() + 1)}-${twoDigits(parsed.getDate())}`;
}

export function progressText(progress) {
  if (progress == null) return '正在下载更新包…';
  if (progress >= 100) return '下载完成，正在启动安装…';
  return `正在下载更新包 ${progress}%`;
}

/** The line under the heading: the running version ("-" when unknown) and the release date. */
export function versionLine(appVersion, date) {
  const running = `当前版本 v${appVersion || '-'}`;
  return date ? `${running} · 发布于 ${date}` : running;
}
