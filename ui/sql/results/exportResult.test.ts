import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { parquetMetadata, parquetReadObjects } from 'hyparquet';
import { startTestServer, type TestServer } from '../../workbench/state/realServer';
import { useToastStore } from '../../workbench/state/toastStore';
import type { ResultColumn, ResultRow } from '../execution/executeSql';
import { useQueryExecutionStore, type ExecutionRecord } from '../state/queryExecutionStore';
import { exportResult, type ExportFormat } from './exportResult';

let server: TestServer;

beforeAll(async () => {
  server = await startTestServer({ sampleData: false });
});

afterAll(async () => {
  await server.stop();
});

let downloads: { name: string; blob: Blob }[] = [];

beforeEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.stubGlobal('fetch', server.fetch);
  useToastStore.setState({ toasts: [] });
  downloads = [];
  // The anchor's file name is read at the click; the object URL maps back to its blob.
  const blobs = new Map<string, Blob>();
  let n = 0;
  URL.createObjectURL = (blob: Blob | MediaSource) => {
    n += 1;
    const url = `blob:test/${n}`;
    blobs.set(url, blob as Blob);
    return url;
  };
  URL.revokeObjectURL = () => undefined;
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    const blob = blobs.get(this.href);
    if (blob) downloads.push({ name: this.download, blob });
  });
});

/** jsdom's Blob has no text(); a FileReader reads it the way a page would. */
function blobText(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable blob'));
    reader.readAsText(blob);
  });
}

function blobBytes(blob: Blob): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? new Error('unreadable blob'));
    reader.readAsArrayBuffer(blob);
  });
}

const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`);

function withResult(columns: ResultColumn[], rows: ResultRow[]): void {
  const record: ExecutionRecord = {
    id: 'exec1',
    sql: 'SELECT …',
    status: 'success',
    progress: 100,
    startTime: 0,
    endTime: 1,
    connectionId: '',
    sqlType: 'DQL',
    stages: [],
    result: {
      id: 'inst1',
      sql: 'SELECT …',
      columns,
      rows,
      rowCount: rows.length,
      duration: 1,
      timestamp: 1,
      status: 'success',
      connectionId: '',
      logviewUrl: null,
    },
  };
  useQueryExecutionStore.setState({ executions: [record], latestExecution: record });
}

async function readParquet(blob: Blob) {
  const raw = typeof blob.arrayBuffer === 'function' ? await blob.arrayBuffer() : await blobBytes(blob);
  // The buffer may come from another realm (the fetch's or jsdom's); the reader wants this one's.
  const file = new ArrayBuffer(raw.byteLength);
  new Uint8Array(file).set(new Uint8Array(raw));
  return {
    metadata: parquetMetadata(file),
    rows: (await parquetReadObjects({ file, utf8: false })) as Record<string, unknown>[],
  };
}

describe('Parquet export through the backend', () => {
  it('keeps every supported type, nulls and Unicode', async () => {
    const columns: ResultColumn[] = [
      { name: 'id', type: 'BIGINT' },
      { name: 'small', type: 'INT' },
      { name: 'price', type: 'DOUBLE' },
      { name: 'ok', type: 'BOOLEAN' },
      { name: 'day', type: 'DATE' },
      { name: 'at', type: 'DATETIME' },
      { name: 'name', type: 'STRING' },
      { name: 'raw', type: 'BINARY' },
      { name: 'amount', type: 'STRING', vexaType: 'DECIMAL(10,2)' },
    ];
    const rows: ResultRow[] = [
      {
        id: 9007199254740991,
        small: -7,
        price: 3.25,
        ok: true,
        day: '2024-02-29',
        at: '2024-02-29 13:45:10',
        name: '数据 ✓ "quoted", comma',
        raw: "X'89504E47'",
        amount: '12.5',
      },
      {
        id: null,
        small: null,
        price: null,
        ok: null,
        day: null,
        at: null,
        name: null,
        raw: null,
        amount: null,
      },
      {
        id: 2,
        small: 0,
        price: -0.5,
        ok: false,
        day: '1970-01-01',
        at: '1999-12-31T23:59:59',
        name: '',
        raw: "X''",
      },
    ];
    withResult(columns, rows);
    await exportResult('parquet');
    expect(toasts()).toEqual(['info:Generating Parquet file...', 'success:Exported as PARQUET']);
    expect(downloads.map((d) => d.name)).toEqual(['query_result.parquet']);
    const { metadata, rows: read } = await readParquet(downloads[0]!.blob);
    expect(metadata.schema.slice(1).map((s) => s.name)).toEqual(columns.map((c) => c.name));
    expect(read).toHaveLength(3);
    const [first, empty, last] = read;
    expect(first).toMatchObject({
      id: 9007199254740991n,
      small: -7,
      price: 3.25,
      ok: true,
      name: '数据 ✓ "quoted", comma',
    });
    expect(first?.amount).toBeCloseTo(12.5);
    expect((first?.day as Date).toISOString()).toBe('2024-02-29T00:00:00.000Z');
    expect((first?.at as Date).toISOString()).toBe('2024-02-29T13:45:10.000Z');
    expect(Array.from(first?.raw as Uint8Array)).toEqual([0x89, 0x50, 0x4e, 0x47]);
    expect(Object.values(empty ?? {}).every((v) => v === null || v === undefined)).toBe(true);
    expect(last).toMatchObject({ id: 2n, small: 0, price: -0.5, ok: false, name: '' });
    expect((last?.at as Date).toISOString()).toBe('1999-12-31T23:59:59.000Z');
    expect(Array.from(last?.raw as Uint8Array)).toEqual([]);
    expect(last?.amount ?? null).toBeNull();
  });

  it('warns before a wide result and the file keeps the first 20 columns', async () => {
    const columns = Array.from({ length: 25 }, (_, i) => ({ name: `c${i + 1}`, type: 'BIGINT' }));
    const row = Object.fromEntries(columns.map((c, i) => [c.name, i + 1]));
    withResult(columns, [row]);
    await exportResult('parquet');
    expect(toasts()).toEqual([
      'info:Parquet export limit: maximum 20 columns, current 25 columns, excess will be truncated',
      'info:Generating Parquet file...',
      'success:Exported as PARQUET',
    ]);
    const { metadata, rows } = await readParquet(downloads[0]!.blob);
    expect(metadata.schema.slice(1).map((s) => s.name)).toEqual(columns.slice(0, 20).map((c) => c.name));
    expect(rows[0]).toEqual(Object.fromEntries(columns.slice(0, 20).map((c, i) => [c.name, BigInt(i + 1)])));
  });

  it('reports a refused body by its status and saves nothing', async () => {
    withResult([{ name: 'n', type: 'BIGINT' }], [{ n: 'not a number' }]);
    await exportResult('parquet');
    expect(toasts()).toEqual(['info:Generating Parquet file...', 'error:Parquet Export failed: HTTP 400']);
    expect(downloads).toEqual([]);
  });
});

describe('text exports', () => {
  it.each<[ExportFormat, string, string, string]>([
    ['csv', 'query_result.csv', 'text/csv', 'id,name\n1,"a, ""b"""\n,'],
    [
      'json',
      'query_result.json',
      'application/json',
      '[\n  {\n    "id": 1,\n    "name": "a, \\"b\\""\n  },\n  {\n    "id": null\n  }\n]',
    ],
  ])('%s is saved as %s', async (format, name, type, content) => {
    withResult(
      [
        { name: 'id', type: 'BIGINT' },
        { name: 'name', type: 'STRING' },
      ],
      [{ id: 1, name: 'a, "b"' }, { id: null }],
    );
    await exportResult(format);
    expect(toasts()).toEqual([`success:Exported as ${format.toUpperCase()}`]);
    expect(downloads.map((d) => d.name)).toEqual([name]);
    expect(downloads[0]?.blob.type).toBe(type);
    expect(await blobText(downloads[0]!.blob)).toBe(content);
  });

  it('uses the chosen execution, else the newest one with a result', async () => {
    withResult([{ name: 'v', type: 'STRING' }], [{ v: 'newest' }]);
    const newest = useQueryExecutionStore.getState().executions[0]!;
    const failed: ExecutionRecord = { ...newest, id: 'failed', status: 'error', result: undefined };
    const older: ExecutionRecord = {
      ...newest,
      id: 'older',
      result: { ...newest.result!, rows: [{ v: 'older' }] },
    };
    useQueryExecutionStore.setState({ executions: [newest, failed, older] });
    await exportResult('csv', 'older');
    await exportResult('csv', 'failed');
    const texts = await Promise.all(downloads.map((d) => blobText(d.blob)));
    expect(texts).toEqual(['v\n"older"', 'v\n"newest"']);
  });

  it('says so when there is nothing to export', async () => {
    useQueryExecutionStore.setState({ executions: [], latestExecution: null });
    await exportResult('csv');
    expect(toasts()).toEqual(['error:No result to export']);
    expect(downloads).toEqual([]);
  });
});
