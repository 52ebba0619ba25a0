import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createApiClient, type ApiClient } from '../../api/client';
import { i18n } from '../../i18n';
import { startTestServer, type TestServer } from '../../workbench/state/realServer';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { TableSelectorDialog } from './TableSelectorDialog';

let server: TestServer;
let connectionId = '';
let project = '';

beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
  server = await startTestServer({ sampleData: true });
  vi.stubGlobal('fetch', server.fetch);
  // The sample connection is registered shortly after the server starts listening.
  await vi.waitFor(
    async () => {
      const list = await createApiClient().listConnections();
      const sample = list.find((c) => c.connected);
      if (!sample) throw new Error('no sample connection yet');
      connectionId = sample.id;
      project = sample.project;
    },
    { timeout: 30_000, interval: 250 },
  );
  const client: ApiClient = createApiClient();
  client.setConnectionId(connectionId);
  useConnectionStore.setState({ activeConnections: new Map([[connectionId, client]]) });
}, 60_000);

afterEach(cleanup);

afterAll(async () => {
  vi.unstubAllGlobals();
  await server?.stop();
});

const rows = () => screen.queryAllByTestId('table-selector-row').map((r) => r.getAttribute('data-table'));

describe('TableSelectorDialog against the sample warehouse', () => {
  it('asks for a project when it has none', () => {
    render(<TableSelectorDialog open onClose={() => undefined} onConfirm={() => undefined} />);
    expect(screen.getByTestId('table-selector-dialog').textContent).toContain('请先连接 Korvane 项目');
  });

  it('lists, filters, selects all but excluded tables, loads columns and confirms in order', async () => {
    const confirmed: string[][] = [];
    const onClose = vi.fn();
    render(
      <TableSelectorDialog
        open
        onClose={onClose}
        onConfirm={(tables) => confirmed.push(tables)}
        connectionId={connectionId}
        project={project}
        excludeTables={['orders']}
      />,
    );
    await waitFor(() => expect(rows()).toContain('media_assets'), { timeout: 15_000 });
    const dialog = screen.getByTestId('table-selector-dialog');
    const all = rows();
    expect(all).toEqual(expect.arrayContaining(['customers', 'events', 'orders', 'products']));
    expect(dialog.textContent).toContain(`共 ${all.length} 个表`);

    // Search matches names and comments, case-insensitively.
    fireEvent.change(screen.getByTestId('table-selector-search'), { target: { value: 'CLICKSTREAM' } });
    expect(rows()).toEqual(['events']);
    fireEvent.change(screen.getByTestId('table-selector-search'), { target: { value: 'no-such-table' } });
    expect(dialog.textContent).toContain('没有找到匹配的表');
    fireEvent.change(screen.getByTestId('table-selector-search'), { target: { value: 'o' } });
    const filtered = rows();
    expect(filtered).toContain('orders');

    // Select-all takes the selectable filtered tables only, then a second press clears.
    fireEvent.click(screen.getByTestId('table-selector-all'));
    const confirm = screen.getByTestId('table-selector-confirm');
    expect(confirm.textContent).toBe(`确认选择 (${filtered.length - 1})`);
    const orders = screen.getAllByTestId('table-selector-row').find((r) => r.dataset.table === 'orders')!;
    expect((within(orders).getByRole('checkbox') as HTMLInputElement).disabled).toBe(true);
    expect((within(orders).getByRole('checkbox') as HTMLInputElement).checked).toBe(false);
    fireEvent.click(screen.getByTestId('table-selector-all'));
    expect(confirm.textContent).toBe('确认选择 (0)');
    expect((confirm as HTMLButtonElement).disabled).toBe(true);

    // Expanding a table loads its columns once.
    const products = screen.getAllByTestId('table-selector-row').find((r) => r.dataset.table === 'products')!;
    fireEvent.click(within(products).getByTestId('table-selector-expand'));
    await waitFor(() =>
      expect(within(products).getByTestId('table-selector-columns').textContent).toContain('product_id'),
    );

    // Selection order is kept.
    fireEvent.click(within(products).getByRole('checkbox'));
    const customers = screen
      .getAllByTestId('table-selector-row')
      .find((r) => r.dataset.table === 'customers')!;
    fireEvent.click(within(customers).getByRole('checkbox'));
    expect(dialog.textContent).toContain('已选 2 个');
    fireEvent.click(confirm);
    expect(confirmed).toEqual([['products', 'customers']]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
