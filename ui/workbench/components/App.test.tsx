import { act, cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { App } from './App';
import { healthRetry, useBackendStore } from '../state/backendStore';
import { useLayoutStore } from '../state/layoutStore';
import { resetTabStore, useTabStore } from '../state/tabStore';
import { useToastStore } from '../state/toastStore';
import { registerMainView } from './viewRegistry';

function jsonResponse(status: number, body: unknown, type = 'application/json'): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': type } });
}

const health = () => jsonResponse(200, { success: true, data: { status: 'UP', version: '1.2.2' } });

beforeEach(() => {
  resetTabStore();
  useLayoutStore.setState({
    interactionMode: 'studio',
    sidebarSection: 'connections',
    newFileDialogOpen: false,
    commandPaletteOpen: false,
    aiPanelOpen: true,
  });
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  useBackendStore.setState({ backend: { phase: 'connecting' } });
});

describe('App', () => {
  it('shows the backend version in the status bar', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => health()),
    );
    render(<App />);
    expect(await screen.findByText(/1\.2\.2/)).toBeTruthy();
    expect(within(screen.getByTestId('status-bar')).getByText('Not Connected')).toBeTruthy();
  });

  it('shows the health failure with its message once it lasts', async () => {
    const reportAfterMs = healthRetry.reportAfterMs;
    healthRetry.reportAfterMs = 0;
    onTestFinished(() => {
      healthRetry.reportAfterMs = reportAfterMs;
    });
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => jsonResponse(503, { success: false }, 'application/json')),
    );
    render(<App />);
    expect(await screen.findByText(/Failed to load Dravik health: 503/)).toBeTruthy();
  });

  it('runs the workbench shortcuts by mode and keeps the keys from the page', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => health()),
    );
    render(<App />);
    const press = (code: string) => {
      const event = new KeyboardEvent('keydown', { code, altKey: true, bubbles: true, cancelable: true });
      act(() => {
        window.dispatchEvent(event);
      });
      return event.defaultPrevented;
    };
    expect(press('KeyF')).toBe(true);
    expect(useLayoutStore.getState().sidebarSection).toBe('catalog');
    expect(press('KeyN')).toBe(true);
    expect(await screen.findByTestId('new-file-dialog')).toBeTruthy();
    act(() => useTabStore.getState().openImportTab());
    expect(press('KeyW')).toBe(true);
    expect(useTabStore.getState().tabs).toEqual([]);
    expect(press('KeyW')).toBe(true);
    expect(press('KeyQ')).toBe(false);

    act(() => useLayoutStore.getState().setInteractionMode('quest'));
    useLayoutStore.setState({ sidebarSection: 'history' });
    expect(press('KeyF')).toBe(false);
    expect(useLayoutStore.getState().sidebarSection).toBe('history');
    expect(press('KeyK')).toBe(true);
    expect(await screen.findByTestId('command-palette')).toBeTruthy();
    expect(press('KeyK')).toBe(true);
    expect(screen.queryByTestId('command-palette')).toBeNull();
  });

  it('shows a tab of a view not yet built as a notice behind a skeleton', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => health()),
    );
    render(<App />);
    expect(screen.getByTestId('empty-state')).toBeTruthy();
    act(() => useTabStore.getState().openTableDetailTab('orders', 'p', 'c'));
    expect(await within(screen.getByTestId('main-area')).findByTestId('view-pending')).toBeTruthy();
    expect(screen.getByTestId('main-area').dataset.view).toBe('table-detail');
    expect(screen.queryByTestId('results-area')).toBeNull();
    act(() => useTabStore.getState().openFileInTab({ id: 'a.sql', name: 'a.sql' }));
    expect(screen.getByTestId('main-area').dataset.view).toBe('sql-editor');
    expect(screen.getByTestId('results-area')).toBeTruthy();
    expect(within(screen.getByTestId('status-bar')).getByTestId('status-file').textContent).toBe('a.sql');
  });

  it('falls back to the results layout for a tab missing its field', () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => health()),
    );
    render(<App />);
    act(() =>
      useTabStore.setState({
        tabs: [{ id: 'x', fileId: '', name: 'log', active: true, type: 'import-log' }],
        activeTabId: 'x',
      }),
    );
    expect(screen.getByTestId('main-area').dataset.view).toBe('none');
    expect(screen.getByTestId('results-area')).toBeTruthy();
  });

  it('keeps the skeleton and the rest of the workbench when a view fails to load', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => health()),
    );
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    registerMainView('snippet-detail', () => Promise.reject(new Error('chunk missing')));
    render(<App />);
    act(() => useTabStore.getState().openSnippetDetailTab('s1', 'Top N'));
    await vi.waitFor(() => expect(error).toHaveBeenCalled());
    const main = screen.getByTestId('main-area');
    expect(within(main).getByTestId('view-skeleton')).toBeTruthy();
    expect(screen.getByTestId('tab-strip').textContent).toContain('Top N');
    act(() => useTabStore.getState().openImportTab());
    expect(await within(main).findByTestId('view-pending')).toBeTruthy();
    error.mockRestore();
  });
});
