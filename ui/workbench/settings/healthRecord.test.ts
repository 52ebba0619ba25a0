import { describe, expect, it, beforeAll } from 'vitest';
import { healthCards, normaliseHealth, statusPill, UNKNOWN_HEALTH } from './healthRecord';
import { i18n } from '../../i18n';

// These cases check the Chinese texts, as the Parts quote them.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

const full = {
  status: 'ok',
  version: '1.2.2',
  timestamp: 1_765_000_000_000,
  db: { available: true, detail: 'SQLite ready' },
  workspace: { available: true, detail: 'ok', path: '/data/ws', writable: true },
  connectionsReady: true,
};

describe('health record normalisation', () => {
  it.each([
    ['bare record', full, full],
    ['envelope', { success: true, data: full }, full],
    ['envelope without data', { success: false, message: 'x' }, UNKNOWN_HEALTH],
    ['not an object', 'UP', UNKNOWN_HEALTH],
    ['older backend', { status: 'UP', version: '1.0' }, { ...UNKNOWN_HEALTH, status: 'UP', version: '1.0' }],
    [
      'wrong types dropped',
      {
        status: 7,
        version: null,
        timestamp: '2025-01-01',
        db: 'fine',
        workspace: { available: 'yes', detail: 3, path: null, writable: null },
        connectionsReady: 'true',
      },
      { ...UNKNOWN_HEALTH, workspace: { path: null, writable: null } },
    ],
  ])('%s', (_name, answer, expected) => {
    expect(normaliseHealth(answer)).toEqual(expected);
  });
});

describe('health cards', () => {
  const values = (record: Parameters<typeof healthCards>[0]) =>
    healthCards(record, () => 'TIME').map((c) => [c.label, c.value, c.note]);

  it('explains what an older backend did not send', () => {
    expect(values(normaliseHealth({ status: 'UP', version: '1.0' }))).toEqual([
      ['Version', '1.0', '来自 Korvane 当前运行实例的版本信息。'],
      ['Timestamp', '未检查', '本次系统状态检查的生成时间。'],
      ['DB', '未提供', '旧版本后端未返回数据库健康字段。'],
      ['Workspace', '未提供', '旧版本后端未返回工作空间检查字段。'],
      ['Connections Ready', '未提供', '旧版本后端未返回连接恢复字段。'],
    ]);
  });

  it('shows the checks of a degraded backend', () => {
    const record = normaliseHealth({
      status: 'degraded',
      timestamp: 5,
      db: { available: false, detail: 'database is locked' },
      workspace: { available: false, detail: 'not writable', path: '/ws', writable: false },
      connectionsReady: false,
    });
    expect(values(record).slice(1)).toEqual([
      ['Timestamp', 'TIME', '本次系统状态检查的生成时间。'],
      ['DB', '异常', 'database is locked'],
      ['Workspace', '异常', 'not writable · /ws · 当前目录不可写'],
      ['Connections Ready', '恢复中', '连接恢复仍在后台异步进行中，但不会阻塞 Korvane 服务启动。'],
    ]);
  });

  it.each([
    ['ok', '正常', 'success'],
    ['degraded', '需关注', 'warning'],
    ['unknown', '未检查', 'neutral'],
    ['UP', '未检查', 'neutral'],
  ])('status %s → %s', (status, text, tone) => {
    expect(statusPill(status)).toEqual({ text, tone });
  });
});
