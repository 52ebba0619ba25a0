import { useCallback, useState, type ReactNode } from 'react';
import './jsonTree.css';

/**
 * Collapsible JSON renderer shared by the results panel, the row preview and the blob previews.
 *
 * Usage: `<JsonTree value={anyJsonValue} expandDepth={2} />`
 * - `value`: any JSON-like value (objects, arrays, strings, numbers, booleans, null; `undefined`
 *   shows as null, bigints as their digits).
 * - `expandDepth` (default 2): objects and arrays whose depth is below it start expanded; the
 *   root has depth 0, so 0 shows everything collapsed and 99 everything expanded. Changing it
 *   starts the tree over from the new depth; until then a click on a node's line toggles it and
 *   the user's choice stands.
 * - `className`, `testId` (default "json-tree"): for placement and for tests.
 *
 * Large objects and arrays show their first `JSON_TREE_CHUNK` children and a line that reveals
 * more, so a result of a million rows does not build a million lines at once.
 */
export interface JsonTreeProps {
  value: unknown;
  expandDepth?: number;
  className?: string;
  testId?: string;
}

/** The colours of the tree's parts; the results panel's legend uses the same values. */
export const JSON_TREE_COLORS = {
  key: '#4E79A7',
  string: '#36D399',
  number: '#F28E2B',
  boolean: '#8B5CF6',
  null: '#6B7490',
  bracket: '#5A6178',
  preview: '#8891A5',
} as const;

export const JSON_TREE_CHUNK = 200;

type Container = { kind: 'array'; items: unknown[] } | { kind: 'object'; entries: [string, unknown][] };

function asContainer(value: unknown): Container | null {
  if (Array.isArray(value)) return { kind: 'array', items: value };
  if (value !== null && typeof value === 'object') {
    return { kind: 'object', entries: Object.entries(value as Record<string, unknown>) };
  }
  return null;
}

/** The text a collapsed object or array shows between its brackets. */
export function collapsedPreview(value: unknown): string {
  if (Array.isArray(value)) return `Array(${value.length})`;
  if (value !== null && typeof value === 'object') {
    const keys = Object.keys(value as Record<string, unknown>);
    return `Object {${keys.slice(0, 3).join(', ')}${keys.length > 3 ? '...' : ''}}`;
  }
  return '';
}

function Leaf({ value }: { value: unknown }) {
  if (value === null || value === undefined) {
    return (
      <span className="json-null" style={{ color: JSON_TREE_COLORS.null }}>
        null
      </span>
    );
  }
  if (typeof value === 'string') {
    return (
      <span className="json-string" style={{ color: JSON_TREE_COLORS.string }}>
        {JSON.stringify(value)}
      </span>
    );
  }
  if (typeof value === 'number' || typeof value === 'bigint') {
    return <span style={{ color: JSON_TREE_COLORS.number }}>{String(value)}</span>;
  }
  if (typeof value === 'boolean') {
    return <span style={{ color: JSON_TREE_COLORS.boolean }}>{String(value)}</span>;
  }
  return <span>{String(value)}</span>;
}

function KeyLabel({ name }: { name: string | undefined }) {
  if (name === undefined) return null;
  return (
    <>
      <span className="json-key" style={{ color: JSON_TREE_COLORS.key }}>
        &quot;{name}&quot;
      </span>
      <span className="json-colon">: </span>
    </>
  );
}

function Bracket({ children }: { children: ReactNode }) {
  return <span style={{ color: JSON_TREE_COLORS.bracket }}>{children}</span>;
}

interface NodeProps {
  value: unknown;
  name: string | undefined;
  path: string;
  depth: number;
  expandDepth: number;
  trailingComma: boolean;
  /** The user's toggles by node path; kept at the root so they survive a parent's collapse. */
  choices: ReadonlyMap<string, boolean>;
  choose: (path: string, expanded: boolean) => void;
}

function JsonNode({ value, name, path, depth, expandDepth, trailingComma, choices, choose }: NodeProps) {
  const container = asContainer(value);
  const choice = choices.get(path);
  const [shown, setShown] = useState(JSON_TREE_CHUNK);
  const comma = trailingComma ? <span className="json-comma">,</span> : null;

  if (!container) {
    return (
      <div className="json-line" data-testid="json-node">
        <span className="json-arrow-space" />
        <KeyLabel name={name} />
        <Leaf value={value} />
        {comma}
      </div>
    );
  }

  const expanded = choice ?? depth < expandDepth;
  const [open, close] = container.kind === 'array' ? ['[', ']'] : ['{', '}'];
  const toggle = () => choose(path, !expanded);
  const header = (
    <div
      className="json-line json-toggle"
      data-testid="json-node"
      data-expanded={expanded ? 'true' : 'false'}
      onClick={toggle}
    >
      <span className="json-arrow">{expanded ? '▾' : '▸'}</span>
      <KeyLabel name={name} />
      {expanded ? (
        <>
          <span className="json-icon" style={{ color: JSON_TREE_COLORS.bracket }} aria-hidden>
            {container.kind === 'array' ? '⟦⟧' : '{}'}
          </span>{' '}
          <Bracket>{open}</Bracket>
        </>
      ) : (
        <>
          <Bracket>{open}</Bracket>
          <span className="json-preview" style={{ color: JSON_TREE_COLORS.preview }}>
            {collapsedPreview(value)}
          </span>
          <Bracket>{close}</Bracket>
          {comma}
        </>
      )}
    </div>
  );
  if (!expanded) return header;

  const children: [string | undefined, unknown][] =
    container.kind === 'array' ? container.items.map((item) => [undefined, item]) : container.entries;
  const total = children.length;
  const visible = children.slice(0, shown);
  return (
    <div className="json-block">
      {header}
      <div className="json-children">
        {visible.map(([key, child], index) => (
          <JsonNode
            key={key ?? index}
            value={child}
            name={key}
            path={`${path}\u0000${key ?? index}`}
            depth={depth + 1}
            expandDepth={expandDepth}
            trailingComma={index < total - 1}
            choices={choices}
            choose={choose}
          />
        ))}
        {total > shown && (
          <button
            type="button"
            className="json-more"
            data-testid="json-show-more"
            onClick={() => setShown((n) => n + JSON_TREE_CHUNK)}
          >
            … {total - shown} more
          </button>
        )}
      </div>
      <div className="json-line">
        <span className="json-arrow-space" />
        <Bracket>{close}</Bracket>
        {comma}
      </div>
    </div>
  );
}

function JsonRoot({ value, expandDepth }: { value: unknown; expandDepth: number }) {
  const [choices, setChoices] = useState<ReadonlyMap<string, boolean>>(() => new Map());
  const choose = useCallback((path: string, expanded: boolean) => {
    setChoices((old) => new Map(old).set(path, expanded));
  }, []);
  return (
    <JsonNode
      value={value}
      name={undefined}
      path=""
      depth={0}
      expandDepth={expandDepth}
      trailingComma={false}
      choices={choices}
      choose={choose}
    />
  );
}

export function JsonTree({ value, expandDepth = 2, className, testId = 'json-tree' }: JsonTreeProps) {
  return (
    <div className={`json-tree ${className ?? ''}`} data-testid={testId}>
      {/* Keyed by the depth: a new level starts the tree over and forgets earlier clicks. */}
      <JsonRoot key={expandDepth} value={value} expandDepth={expandDepth} />
    </div>
  );
}
