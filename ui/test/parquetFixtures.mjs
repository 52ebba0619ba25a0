// Writes Parquet files with an independent writer (arrow-rs, through parquet-wasm) for the import
// tests, and beside them `cases.json`: for each file, how it was written and the header and rows
// the server's reader must give back (values as text, null for nulls), or the refusal it must say.
//
//   node parquetFixtures.mjs OUT_DIR
import console from 'node:console';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import process from 'node:process';

import {
  Binary,
  Bool,
  DateDay,
  Decimal,
  Field,
  Float32,
  Float64,
  Int32,
  Int64,
  List,
  makeData,
  makeVector,
  Table,
  TimestampMicrosecond,
  TimestampMillisecond,
  Utf8,
  tableToIPC,
  vectorFromArray,
} from 'apache-arrow';
import {
  Compression,
  Encoding,
  Table as WasmTable,
  WriterPropertiesBuilder,
  WriterVersion,
  writeParquet,
} from 'parquet-wasm';

const out = process.argv[2];
if (!out) {
  console.error('usage: node parquetFixtures.mjs OUT_DIR');
  process.exit(2);
}
mkdirSync(out, { recursive: true });

function nullBitmap(values) {
  const bits = new Uint8Array(Math.ceil(values.length / 8));
  values.forEach((v, i) => {
    if (v !== null) bits[i >> 3] |= 1 << (i & 7);
  });
  return bits;
}

// A column of 64-bit values (integers, timestamps) given as BigInts or nulls.
function int64Like(type, values) {
  const data = new BigInt64Array(values.map((v) => v ?? 0n));
  return makeVector(
    makeData({
      type,
      length: values.length,
      nullCount: values.filter((v) => v === null).length,
      nullBitmap: nullBitmap(values),
      data,
    }),
  );
}

// Decimal128 values from their unscaled BigInts.
function decimal(scale, precision, values) {
  const words = new Uint32Array(values.length * 4);
  values.forEach((v, i) => {
    let x = BigInt.asUintN(128, v ?? 0n);
    for (let w = 0; w < 4; w += 1) {
      words[i * 4 + w] = Number(x & 0xffffffffn);
      x >>= 32n;
    }
  });
  return makeVector(
    makeData({
      type: new Decimal(scale, precision, 128),
      length: values.length,
      nullCount: values.filter((v) => v === null).length,
      nullBitmap: nullBitmap(values),
      data: words,
    }),
  );
}

function dateDays(values) {
  return makeVector(
    makeData({
      type: new DateDay(),
      length: values.length,
      nullCount: values.filter((v) => v === null).length,
      nullBitmap: nullBitmap(values),
      data: new Int32Array(values.map((v) => v ?? 0)),
    }),
  );
}

// Every type the import reads, with a null in each column and repeated values, so that the
// dictionary pages have something to share.
const everyType = {
  columns: {
    flag: vectorFromArray([true, false, null, true], new Bool()),
    small: vectorFromArray([1, -2147483648, null, 1], new Int32()),
    big: int64Like(new Int64(), [9007199254740993n, -1n, null, 9007199254740993n]),
    ratio: vectorFromArray([1.5, -0.25, null, 1.5], new Float32()),
    amount: vectorFromArray([3.25, -0.1, null, 1e21], new Float64()),
    name: vectorFromArray(['北京', '', null, '北京'], new Utf8()),
    day: dateDays([19782, -1, null, 0]),
    at_ms: int64Like(new TimestampMillisecond(), [1709214306789n, 0n, null, -1000n]),
    at_us: int64Like(new TimestampMicrosecond(), [1709214306000001n, 1n, null, 0n]),
    price: decimal(2, 10, [12345n, -5n, null, 0n]),
    wide: decimal(4, 24, [123456789012345678901n, -1n, null, 10000n]),
    bytes: vectorFromArray(
      [new Uint8Array([0, 255]), new Uint8Array([]), null, new Uint8Array([0, 255])],
      new Binary(),
    ),
  },
  header: [
    'flag',
    'small',
    'big',
    'ratio',
    'amount',
    'name',
    'day',
    'at_ms',
    'at_us',
    'price',
    'wide',
    'bytes',
  ],
  rows: [
    [
      'true',
      '1',
      '9007199254740993',
      '1.5',
      '3.25',
      '北京',
      '2024-02-29',
      '2024-02-29 13:45:06.789',
      '2024-02-29 13:45:06.000001',
      '123.45',
      '12345678901234567.8901',
      "X'00FF'",
    ],
    [
      'false',
      '-2147483648',
      '-1',
      '-0.25',
      '-0.1',
      '',
      '1969-12-31',
      '1970-01-01 00:00:00',
      '1970-01-01 00:00:00.000001',
      '-0.05',
      '-0.0001',
      "X''",
    ],
    [null, null, null, null, null, null, null, null, null, null, null, null],
    [
      'true',
      '1',
      '9007199254740993',
      '1.5',
      '1e+21',
      '北京',
      '1970-01-01',
      '1969-12-31 23:59:59',
      '1970-01-01 00:00:00',
      '0.00',
      '1.0000',
      "X'00FF'",
    ],
  ],
};

function write(fileName, table, configure) {
  const ipc = tableToIPC(table, 'stream');
  const props = configure(new WriterPropertiesBuilder()).build();
  writeFileSync(join(out, fileName), writeParquet(WasmTable.fromIPCStream(ipc), props));
}

const cases = [];
const everyTable = new Table(everyType.columns);
const codecs = [
  ['uncompressed', Compression.UNCOMPRESSED],
  ['snappy', Compression.SNAPPY],
  ['gzip', Compression.GZIP],
  ['zstd', Compression.ZSTD],
];
// Data pages v1 and v2, each with dictionary pages and with plain values only.
const layouts = [
  ['v1-dict', (b) => b.setWriterVersion(WriterVersion.V1).setDictionaryEnabled(true)],
  ['v1-plain', (b) => b.setWriterVersion(WriterVersion.V1).setDictionaryEnabled(false)],
  ['v2-dict', (b) => b.setWriterVersion(WriterVersion.V2).setDictionaryEnabled(true)],
  [
    'v2-plain',
    (b) => b.setWriterVersion(WriterVersion.V2).setDictionaryEnabled(false).setEncoding(Encoding.PLAIN),
  ],
];
for (const [codecName, codec] of codecs) {
  for (const [layoutName, layout] of layouts) {
    const file = `types-${layoutName}-${codecName}.parquet`;
    write(file, everyTable, (b) => layout(b.setCompression(codec)));
    cases.push({
      file,
      codec: codecName,
      layout: layoutName,
      header: everyType.header,
      rows: everyType.rows,
    });
  }
}

// Many row groups and many small pages, the dictionary shared across pages.
{
  const n = 5000;
  const ids = int64Like(
    new Int64(),
    Array.from({ length: n }, (_, i) => BigInt(i + 1)),
  );
  const cities = vectorFromArray(
    Array.from({ length: n }, (_, i) => (i % 7 === 0 ? null : ['上海', 'Paris', 'Lagos'][i % 3])),
    new Utf8(),
  );
  const table = new Table({ id: ids, city: cities });
  write('pages-and-groups.parquet', table, (b) =>
    b
      .setCompression(Compression.SNAPPY)
      .setMaxRowGroupSize(1200)
      .setDataPageSizeLimit(512)
      .setWriteBatchSize(100),
  );
  cases.push({
    file: 'pages-and-groups.parquet',
    codec: 'snappy',
    layout: 'row-groups',
    header: ['id', 'city'],
    rowCount: n,
    sumOfIds: (n * (n + 1)) / 2,
    nullCities: Math.floor((n - 1) / 7) + 1,
  });
}

// Encodings outside what is read: refused with a message that names them.
write('delta.parquet', new Table({ big: everyType.columns.big }), (b) =>
  b.setWriterVersion(WriterVersion.V2).setDictionaryEnabled(false),
);
cases.push({ file: 'delta.parquet', refused: 'DELTA_BINARY_PACKED' });
write('brotli.parquet', new Table({ small: everyType.columns.small }), (b) =>
  b.setCompression(Compression.BROTLI),
);
cases.push({ file: 'brotli.parquet', refused: 'BROTLI' });
// Nested columns: a list of integers.
write(
  'nested.parquet',
  new Table({ tags: vectorFromArray([[1, 2], [3]], new List(new Field('item', new Int32(), true))) }),
  (b) => b,
);
cases.push({ file: 'nested.parquet', refused: 'nested' });

writeFileSync(join(out, 'cases.json'), JSON.stringify(cases, null, 2));
console.log(`wrote ${cases.length} Parquet files to ${out}`);
