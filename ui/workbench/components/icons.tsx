import type { ReactElement } from 'react';

/** Small line icons drawn inline, so nothing is fetched and they follow the text colour. */
const paths = {
  logo: (
    <>
      <path d="M4 4h5l3 4 3-4h5l-6 8 6 8h-5l-3-4-3 4H4l6-8z" fill="currentColor" stroke="none" />
    </>
  ),
  sql: (
    <>
      <path d="M6 3h8l4 4v14H6z" />
      <path d="M14 3v4h4M9 13h6M9 17h4" />
    </>
  ),
  table: (
    <>
      <rect x="4" y="5" width="16" height="14" rx="1" />
      <path d="M4 10h16M10 10v9" />
    </>
  ),
  import: <path d="M12 4v11m-4-4 4 4 4-4M5 19h14" />,
  log: <path d="M6 5h12M6 9h12M6 13h8M6 17h10" />,
  snippet: <path d="m9 7-5 5 5 5m6-10 5 5-5 5" />,
  row: (
    <>
      <rect x="4" y="8" width="16" height="8" rx="1" />
      <path d="M9 8v8M15 8v8" />
    </>
  ),
  md: <path d="M4 7h16v10H4zM7 14v-4l2 2 2-2v4m4-4v4m-2-2 2 2 2-2" />,
  json: (
    <path d="M9 4c-2 0-2 2-2 4s-1 3-3 4c2 1 3 2 3 4s0 4 2 4m6-16c2 0 2 2 2 4s1 3 3 4c-2 1-3 2-3 4s0 4-2 4" />
  ),
  csv: (
    <>
      <rect x="4" y="4" width="16" height="16" rx="1" />
      <path d="M4 9h16M4 14h16M10 4v16" />
    </>
  ),
  file: <path d="M6 3h8l4 4v14H6zM14 3v4h4" />,
  preview: (
    <>
      <path d="M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z" />
      <circle cx="12" cy="12" r="3" />
    </>
  ),
  folder: <path d="M3 6h6l2 2h10v11H3z" />,
  catalog: (
    <>
      <ellipse cx="12" cy="6" rx="7" ry="3" />
      <path d="M5 6v12c0 1.7 3.1 3 7 3s7-1.3 7-3V6M5 12c0 1.7 3.1 3 7 3s7-1.3 7-3" />
    </>
  ),
  connections: <path d="M7 17a4 4 0 0 1 0-8h2m6 0h2a4 4 0 0 1 0 8h-2m-6 0h-.5M8 13h8" />,
  search: (
    <>
      <circle cx="11" cy="11" r="6" />
      <path d="m20 20-4.5-4.5" />
    </>
  ),
  history: (
    <>
      <circle cx="12" cy="12" r="8" />
      <path d="M12 8v4l3 2" />
    </>
  ),
  versions: <path d="M6 4v16M6 8h8a4 4 0 0 1 0 8h-3M18 20v-4" />,
  plus: <path d="M12 5v14M5 12h14" />,
  command: <path d="M9 6a3 3 0 1 0-3 3h12a3 3 0 1 0-3-3v12a3 3 0 1 0 3-3H6a3 3 0 1 0 3 3z" />,
  sparkle: <path d="M12 3l2 6 6 2-6 2-2 6-2-6-6-2 6-2z" />,
  close: <path d="M6 6l12 12M18 6 6 18" />,
  play: <path d="M8 5v14l11-7z" fill="currentColor" />,
  stop: <rect x="6" y="6" width="12" height="12" rx="1.5" fill="currentColor" />,
  save: <path d="M5 4h11l3 3v13H5zM8 4v5h7V4M8 20v-6h8v6" />,
  format: <path d="M4 6h16M4 10h10M4 14h16M4 18h10" />,
  settings: (
    <>
      <circle cx="12" cy="12" r="3" />
      <path d="M12 2v3m0 14v3M4.9 4.9 7 7m10 10 2.1 2.1M2 12h3m14 0h3M4.9 19.1 7 17m10-10 2.1-2.1" />
    </>
  ),
  theme: (
    <>
      <circle cx="12" cy="12" r="8" />
      <path d="M12 4a8 8 0 0 1 0 16z" fill="currentColor" />
    </>
  ),
  check: <path d="m5 12 5 5 9-10" />,
  plug: <path d="M9 3v5m6-5v5M7 8h10v3a5 5 0 0 1-10 0zm5 8v5" />,
  unplug: <path d="M9 3v5m6-5v5M7 8h10v3a5 5 0 0 1-10 0zm5 8v5M4 4l16 16" />,
  trash: <path d="M5 7h14M10 7V4h4v3m-7 0 1 13h8l1-13M10 11v6m4-6v6" />,
  refresh: <path d="M20 11a8 8 0 0 0-14.5-4.5L4 8m0-4v4h4m-4 5a8 8 0 0 0 14.5 4.5L20 16m0 4v-4h-4" />,
  chevron: <path d="m9 6 6 6-6 6" />,
  database: (
    <>
      <ellipse cx="12" cy="6" rx="7" ry="3" />
      <path d="M5 6v12c0 1.7 3.1 3 7 3s7-1.3 7-3V6M5 12c0 1.7 3.1 3 7 3s7-1.3 7-3" />
    </>
  ),
  schema: <path d="M4 6h6v4H4zm10 8h6v4h-6zM7 10v6h7" />,
  column: <path d="M9 4v16m6-16v16M5 4h14v16H5z" />,
  partition: <path d="M4 5h16M4 12h16M4 19h16M8 5v14" />,
  more: <path d="M6 12h.01M12 12h.01M18 12h.01" />,
  copy: (
    <>
      <rect x="8" y="8" width="12" height="12" rx="2" />
      <path d="M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2" />
    </>
  ),
  eye: (
    <>
      <path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" />
      <circle cx="12" cy="12" r="3" />
    </>
  ),
  code: <path d="m8 8-4 4 4 4m8-8 4 4-4 4m-6 3 4-14" />,
} satisfies Record<string, ReactElement>;

export type IconName = keyof typeof paths;

export function Icon({ name, size = 16 }: { name: IconName; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {paths[name]}
    </svg>
  );
}
