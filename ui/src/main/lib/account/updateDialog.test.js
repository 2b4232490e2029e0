import { describe, expect, it } from 'vitest';
import { noteLines, progressText, publishedDate, versionLine } from './updateDialog.js';

describe('noteLines', () => {
  it.each([
    [
      'list markers, indented or not, blank lines between',
      '- 修复通知\n\n  * 更快的启动\n-   新增主题\n',
      ['修复通知', '更快的启动', '新增主题'],
    ],
    ['a heading keeps its marks', '## 新功能\n- 分享海报', ['## 新功能', '分享海报']],
    ['only one marker is removed', '-- 双横线\n* * 星号', ['- 双横线', '* 星号']],
    ['plain lines are trimmed', '  第一行  \r\n第二行', ['第一行', '第二行']],
    ['bold text stays as written', '- **重要**：请更新', ['**重要**：请更新']],
    ['empty notes', '', []],
    ['absent notes', undefined, []],
    ['marker alone', '-\n*\n   ', []],
  ])('%s', (_, body, lines) => {
    expect(noteLines(body)).toEqual(lines);
  });
});

describe('publishedDate', () => {
  it('shows the local calendar date only', () => {
    const local = new Date(2026, 11, 1, 23, 30);
    expect(publishedDate(local.toISOString())).toBe('2026-12-01');
    expect(publishedDate('2026-03-04T05:06:07')).toBe('2026-03-04');
  });

  it.each(['', undefined, null, 'soon', '2026-13-45'])('no date for %j', (date) => {
    expect(publishedDate(date)).toBe('');
  });
});

describe('progressText', () => {
  it.each([
    [null, '正在下载更新包…'],
    [0, '正在下载更新包 0%'],
    [42, '正在下载更新包 42%'],
    [99, '正在下载更新包 99%'],
    [100, '下载完成，正在启动安装…'],
  ])('%j', (progress, text) => {
    expect(progressText(progress)).toBe(text);
  });
});

describe('versionLine', () => {
  it.each([
    ['0.9.0', '2026-12-01', '当前版本 v0.9.0 · 发布于 2026-12-01'],
    ['0.9.0', '', '当前版本 v0.9.0'],
    ['', '2026-12-01', '当前版本 v- · 发布于 2026-12-01'],
    ['', '', '当前版本 v-'],
  ])('version %j, date %j', (version, date, line) => {
    expect(versionLine(version, date)).toBe(line);
  });
});
