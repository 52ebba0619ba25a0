import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetConnectionStore, useConnectionStore, type ConnectionRecord } from '../state/connectionStore';
import { useLayoutStore } from '../state/layoutStore';
import { ConnectionsPanel } from './ConnectionsPanel';
import { useCountryFilterStore } from './countryFilterStore';

const record = (id: string, endpoint: string): ConnectionRecord => ({
  id,
  name: `Conn ${id}`,
  endpoint,
  project: `p${id}`,
  accessKeyId: '',
  accessKeySecret: '',
  connected: id === 'a',
});

const list = [
  record('a', 'https://service.cn-north-1.korvane.cloud/api'),
  record('b', 'https://service.ap-northeast-1.korvane.cloud/api'),
  record('c', 'local://demo'),
  record('d', 'abc'),
  record('e', 'https://cn-east-1.korvane.cloud/api'),
];

const shownIds = () =>
  screen.queryAllByTestId(/^connection-item-/).map((el) => el.getAttribute('data-testid')!.slice(16));

beforeEach(() => {
  resetConnectionStore();
  useCountryFilterStore.setState({ selectedCountry: null });
  useLayoutStore.setState({ connectionDialogOpen: false });
  // Opening the section refreshes the list; a backend that is away leaves the list as it is.
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => {
      throw new TypeError('offline');
    }),
  );
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('connections section', () => {
  it('shows the loading state until the first load, then the empty state with the add link', () => {
    render(<ConnectionsPanel />);
    expect(screen.getByTestId('connections-loading').textContent).toContain('Loading...');
    act(() => useConnectionStore.setState({ connectionsLoading: false }));
    expect(screen.getByTestId('connections-empty').textContent).toContain('No Connections');
    fireEvent.click(screen.getByTestId('sidebar-add-connection-empty'));
    expect(useLayoutStore.getState().connectionDialogOpen).toBe(true);
  });

  it('lists every connection with its state dot', () => {
    useConnectionStore.setState({ connectionsLoading: false, connections: list });
    render(<ConnectionsPanel />);
    expect(shownIds()).toEqual(['a', 'b', 'c', 'd', 'e']);
    const dot = (id: string) => screen.getByTestId(`connection-item-${id}`).querySelector('.conn-dot')!;
    expect(dot('a').className).toBe('conn-dot connected');
    expect(dot('b').className).toBe('conn-dot disconnected');
    expect(screen.getByTestId('connection-toggle-a').title).toBe('Disconnect');
    expect(screen.getByTestId('connection-toggle-b').title).toBe('Connect');
  });

  it.each([
    ['CN', ['a', 'e'], 'Filter by country: China'],
    ['JP', ['b'], 'Filter by country: Japan'],
    ['US', [], 'Filter by country: United States'],
    ['ZZ', [], 'Filter by country: ZZ'],
  ])('filters by %s and clears the filter', (country, ids, banner) => {
    useConnectionStore.setState({ connectionsLoading: false, connections: list });
    useCountryFilterStore.setState({ selectedCountry: country });
    render(<ConnectionsPanel />);
    expect(shownIds()).toEqual(ids);
    expect(screen.getByTestId('connection-country-filter').textContent).toContain(banner);
    if (ids.length === 0) {
      expect(screen.getByTestId('connections-empty').textContent).toContain('No connections in this country');
      expect(screen.queryByTestId('sidebar-add-connection-empty')).toBeNull();
    }
    fireEvent.click(screen.getByTestId('connection-country-filter-clear'));
    expect(useCountryFilterStore.getState().selectedCountry).toBeNull();
    expect(shownIds()).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(screen.queryByTestId('connection-country-filter')).toBeNull();
  });
});
