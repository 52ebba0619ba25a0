import { useMemo, useState } from 'react';
import { JSON_TREE_COLORS, JsonTree } from '../../views/json/JsonTree';
import type { QueryResult } from '../state/queryExecutionStore';

const LEVELS: readonly [number, string][] = [
  [0, '全部折叠'],
  [1, '1 层'],
  [2, '2 层'],
  [3, '3 层'],
  [99, '全部展开'],
];

const LEGEND: readonly [string, string][] = [
  ['Key', JSON_TREE_COLORS.key],
  ['String', JSON_TREE_COLORS.string],
  ['Number', JSON_TREE_COLORS.number],
  ['Boolean', JSON_TREE_COLORS.boolean],
  ['Null', JSON_TREE_COLORS.null],
];

export function JsonResultView({ result }: { result: QueryResult }) {
  const [level, setLevel] = useState(2);
  const value = useMemo(
    () => ({ columns: result.columns, rows: result.rows, rowCount: result.rows.length }),
    [result],
  );
  return (
    <div className="rs-json" data-testid="results-json">
      <div className="rs-json-bar">
        <label>
          展开层级
          <select
            value={level}
            data-testid="results-json-level"
            onChange={(e) => setLevel(Number(e.target.value))}
          >
            {LEVELS.map(([depth, label]) => (
              <option key={depth} value={depth}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <span className="rs-json-legend">
          {LEGEND.map(([name, color]) => (
            <span key={name}>
              <i style={{ background: color }} />
              {name}
            </span>
          ))}
        </span>
      </div>
      <div className="rs-json-body">
        <JsonTree value={value} expandDepth={level} />
      </div>
    </div>
  );
}
