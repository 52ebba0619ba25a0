import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../../i18n';
import { resetUpdateControllerForTests } from '../state/updateController';
import { useUpdateCheckerStore } from '../state/updateCheckerStore';
import { AboutUpdateRow } from './AboutUpdateRow';
import { UpdateBadge } from './UpdateBadge';

type ShellWindow = Window & { korvaneShell?: unknown };

function enterShell() {
  (window as ShellWindow).korvaneShell = {
    restart: () => Promise.resolve(),
    updater: {
      check: () => Promise.resolve(null),
      downloadAndInstall: () => Promise.resolve(),
      state: () => Promise.resolve(null),
      onStateChanged: () => undefined,
    },
  };
}

beforeEach(async () => {
  await setLocale('en-US');
  resetUpdateControllerForTests();
  useUpdateCheckerStore.getState().reset();
});

afterEach(async () => {
  cleanup();
  delete (window as ShellWindow).korvaneShell;
  await setLocale('zh-CN');
});

describe('update controls', () => {
  it('are absent in a plain browser whatever the state', () => {
    useUpdateCheckerStore.getState().setAvailable('1.3.0', 'notes', '2026-12-01');
    const { container } = render(
      <>
        <UpdateBadge />
        <AboutUpdateRow />
      </>,
    );
    expect(container.innerHTML).toBe('');
  });

  it('show an offer with its details, the version once in the header', () => {
    enterShell();
    useUpdateCheckerStore.getState().setAvailable('1.3.0', 'Line one\nLine two', '2026-12-01');
    render(<UpdateBadge />);
    const button = screen.getByTestId('update-available');
    expect(button.textContent).toBe('Update available');
    expect(button.getAttribute('title')).toBe('Download and install v1.3.0');
    fireEvent.click(screen.getByTestId('update-details-toggle'));
    const header = screen.getByTestId('update-details').querySelector('strong');
    expect(header?.textContent).toBe('New version v1.3.0');
    expect(screen.getByText('Download update')).toBeTruthy();
  });

  it('show nothing in the title bar for a failure, and the failure by what failed in the about row', () => {
    enterShell();
    useUpdateCheckerStore.getState().setError('The update manifest is not a JSON object', 'check');
    render(
      <>
        <UpdateBadge />
        <AboutUpdateRow />
      </>,
    );
    expect(screen.queryByTestId('update-available')).toBeNull();
    fireEvent.click(screen.getByText(/Update check failed/));
    expect(screen.getByText('Retry')).toBeTruthy();
    expect(screen.getByText('Skip this version')).toBeTruthy();
    expect(screen.getByTitle('The update manifest is not a JSON object')).toBeTruthy();
  });

  it('show the download progress and the restart', () => {
    enterShell();
    useUpdateCheckerStore.getState().setDownloading(42);
    const { rerender } = render(<UpdateBadge />);
    expect(screen.getByTestId('update-downloading').textContent).toBe('42%');
    useUpdateCheckerStore.getState().setReady();
    rerender(<UpdateBadge />);
    expect(screen.getByTestId('update-ready').textContent).toBe('Restart to update');
  });
});
