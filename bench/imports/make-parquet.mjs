// The Parquet file of the import benchmark: the same ten columns as its CSV, written by arrow-rs
// (parquet-wasm) with dictionary pages and Snappy, as most writers do by default.
//
//   node make-parquet.mjs OUT_FILE ROWS
import { writeFileSync } from "node:fs";
import process from "node:process";
import { createRequire } from "node:module";

const require = createRequire(
  new URL("../../ui/package.json", import.meta.url),
);
const arrow = require("apache-arrow");
const {
  Table: WasmTable,
  WriterPropertiesBuilder,
  Compression,
  writeParquet,
} = require("parquet-wasm");

const [out, rowsText] = process.argv.slice(2);
const n = Number(rowsText ?? 1000000);
const ints = (f) => {
  const a = new BigInt64Array(n);
  for (let i = 0; i < n; i += 1) a[i] = BigInt(f(i));
  return arrow.makeVector(a);
};
const doubles = (f) => {
  const a = new Float64Array(n);
  for (let i = 0; i < n; i += 1) a[i] = f(i);
  return arrow.makeVector(a);
};
const strings = (f) =>
  arrow.vectorFromArray(
    Array.from({ length: n }, (_, i) => f(i)),
    new arrow.Utf8(),
  );
const table = new arrow.Table({
  id: ints((i) => i),
  a: ints((i) => i % 97),
  b: ints((i) => (i * 7) % 1000),
  c: ints((i) => i % 13),
  x: doubles((i) => i * 0.125),
  y: doubles((i) => i / 3),
  z: doubles((i) => (i % 1000) / 7),
  name: strings((i) => `name ${i}`),
  city: strings((i) => `city ${i % 500}`),
  note: strings((i) => `note, with comma ${i}`),
});
const props = new WriterPropertiesBuilder()
  .setCompression(Compression.SNAPPY)
  .build();
writeFileSync(
  out,
  writeParquet(
    WasmTable.fromIPCStream(arrow.tableToIPC(table, "stream")),
    props,
  ),
);
