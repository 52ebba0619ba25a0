import i18next from 'i18next';
import { describe, expect, it } from 'vitest';
import { resources } from '../../i18n/resources';
import { readServerLogLine, serverLogText } from './serverLog';

async function translator(lng: string) {
  const i18n = i18next.createInstance();
  await i18n.init({ lng, resources, interpolation: { escapeValue: false }, showSupportNotice: false });
  return i18n.getFixedT(lng, 'semantic');
}

describe('server log lines in the page language', () => {
  it.each([
    ['zh', { code: 'draft.tablesRead', params: { read: 2, requested: 3 } }, '已读取 2/3 个表的元数据'],
    [
      'en',
      { code: 'draft.tablesRead', params: { read: 2, requested: 3 } },
      'Read the metadata of 2 of 3 table(s)',
    ],
    ['zh', { code: 'enhance.improved', params: { improved: 1, items: 12 } }, '改进了 1/12 个项目'],
    ['en', { code: 'enhance.notJson', params: {} }, 'The answer was not the expected JSON; the draft stays'],
    // A code this page does not know, or one that could reach other keys, shows the server's text.
    ['zh', { code: 'draft.somethingNew', params: {}, message: 'Something new' }, 'Something new'],
    ['zh', { code: '../agent.noData', params: {}, message: 'As sent' }, 'As sent'],
    ['en', 'An older server sent plain text', 'An older server sent plain text'],
  ])('%s %j → %s', async (lng, raw, expected) => {
    const t = await translator(lng);
    expect(serverLogText(readServerLogLine(raw), (k, o) => t(k, o))).toBe(expected);
  });
});
