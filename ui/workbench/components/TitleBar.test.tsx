import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../i18n';
import { setCommandHandler, useQueryActivityStore } from '../palette/commandHandlers';
import { resetConnectionStore, useConnectionStore, type ConnectionRecord } from '../state/connectionStore';
import { useLayoutStore } from '../state/layoutStore';
import { projectChoiceLabel, TitleBar } from './TitleBar';

const connection = (id: string, name: string, project: string, connected = true): ConnectionRecord => ({
  id,
  name,
  endpoint: 'local://demo',
  project,
  accessKeyId: 'id',
  accessKeySecret: '',
  connected,
});

beforeEach(async () => {
  await setLocale('en-US');
  resetConnectionStore();
  useLayoutStore.setState({ interactionMode: 'studio', aiPanelOpen: true });
  useQueryActivityStore.setState({ latestRunning: false });
});

afterEach(async () => {
  cleanup();
  await setLocale('zh-CN');
});

describe('project choices', () => {
  it.each([
    [{ connectionId: 'c1', projectName: 'demo' }, 'Warehouse - demo'],
    [{ connectionId: 'gone', projectName: 'demo' }, 'demo'],
  ])('%j → %s', (choice, label) => {
    expect(projectChoiceLabel(choice, [{ id: 'c1', name: 'Warehouse' }])).toBe(label);
  });
});

describe('title bar', () => {
  it('without a current context says so and hides the project selector', () => {
    useConnectionStore.setState({
      connections: [connection('c1', 'Warehouse', 'demo')],
      currentContext: null,
    });
    render(<TitleBar connectionName={null} />);
    expect(screen.getByTestId('titlebar-connection').textContent).toBe('Not Connected');
    expect(screen.queryByTestId('titlebar-project-selector')).toBeNull();
  });

  it('lists the connected projects and makes the chosen one current', () => {
    useConnectionStore.setState({
      connections: [
        connection('c1', 'Warehouse', 'demo'),
        connection('c2', 'Staging', 'stage'),
        connection('c3', 'Off', 'off', false),
      ],
      currentContext: { connectionId: 'c1', projectName: 'demo' },
    });
    render(<TitleBar connectionName="Warehouse" />);
    fireEvent.mouseEnter(screen.getByTestId('titlebar-project-selector'));
    const options = screen.getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['Warehouse - demo', 'Staging - stage']);
    fireEvent.click(options[1]!);
    expect(useConnectionStore.getState().currentContext).toEqual({
      connectionId: 'c2',
      projectName: 'stage',
    });
  });

  it('runs, and while the latest execution runs offers stop instead', async () => {
    const execute = vi.fn();
    const stop = vi.fn();
    const removeExecute = setCommandHandler('execute', execute);
    const removeStop = setCommandHandler('stop', stop);
    try {
      render(<TitleBar connectionName={null} />);
      expect(screen.getByTestId('titlebar-run-query').textContent).toContain('Run');
      expect(screen.getByTestId('titlebar-button-Save ⌥S')).toBeTruthy();
      expect(screen.getByTestId('titlebar-button-Format ⇧⌥F')).toBeTruthy();
      fireEvent.click(screen.getByTestId('titlebar-run-query'));
      act(() => useQueryActivityStore.getState().setLatestRunning(true));
      expect(screen.queryByTestId('titlebar-run-query')).toBeNull();
      fireEvent.click(screen.getByTestId('titlebar-run-stop'));
      await vi.waitFor(() => {
        expect(execute).toHaveBeenCalledTimes(1);
        expect(stop).toHaveBeenCalledTimes(1);
      });
    } finally {
      removeExecute();
      removeStop();
    }
  });

  it('switches the language from its toggle', async () => {
    render(<TitleBar connectionName={null} />);
    const toggle = screen.getByTestId('titlebar-locale-toggle');
    expect([toggle.textContent, toggle.title]).toEqual(['En', 'Switch to Chinese']);
    await act(async () => {
      fireEvent.click(toggle);
      await new Promise((r) => setTimeout(r, 0));
    });
    expect([toggle.textContent, toggle.title]).toEqual(['中', 'Switch to English']);
    expect(screen.getByTestId('titlebar-connection').textContent).toBe('未连接');
  });
});
