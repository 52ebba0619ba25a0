import { useMemo, useState } from 'react';
import { JSON_TREE_COLORS, JsonTree } from '../../views/json/JsonTree';
import type { QueryResult } from '../state/queryExecutionStore';
import { useT } from '../../i18n';

const LEVELS: readonly [number, string][] = [
  [0, 'resultPanel.collapseAll'],
  [1, 'resultPanel.levels1'],
  [2, 'resultPanel.levels2'],
  [3, 'resultPanel.levels3'],
  [99, 'resultPanel.expandAll'],
];

const LEGEND: readonly [string, string][] = [
  ['Key', JSON_TREE_COLORS.key],
  ['String', JSON_TREE_COLORS.string],
  ['Number', JSON_TREE_COLORS.number],
  ['Boolean', JSON_TREE_COLORS.boolean],
  ['Null', JSON_TREE_COLORS.null],
];

export function JsonResultView({ result }: { result: QueryResult }) {
  const tr = useT();
  const [level, setLevel] = useState(2);
  const value = useMemo(
    () => ({ columns: result.columns, rows: result.rows, rowCount: result.rows.length }),
    [result],
  );
  return (
    <div className="rs-json" data-testid="results-json">
      <div className="rs-json-bar">
        <label>
          {tr('resultPanel.expandLevel')}
          <select
            value={level}
            data-testid="results-json-level"
            onChange={(e) => setLevel(Number(e.target.value))}
          >
            {LEVELS.map(([depth, label]) => (
              <option key={depth} value={depth}>
                {tr(label)}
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
