import type { Page } from '@playwright/test';
import { expect, sampleTest } from './fixtures';
import { openWorkbench as openSampleWorkbench, queryInNewFile } from './workbenchSteps';

// The journeys here open the page without the test hooks unless they ask for them.
const openWorkbench = (page: Page) => openSampleWorkbench(page, { testHooks: false });

// These journeys check the Chinese texts.
sampleTest.beforeEach(async ({ page }) => {
  await page.addInitScript(() => {
    if (!localStorage.getItem('dravik-locale')) localStorage.setItem('dravik-locale', 'zh-CN');
  });
});

const MEDIA_SQL =
  'SELECT asset_id, file_name, mime_type, file_size, content, content_blob FROM media_assets ' +
  'WHERE asset_id IN (1, 13, 19, 25) ORDER BY asset_id';

const gridRow = (page: Page, index: number) => page.getByTestId('results-grid-row').nth(index);

/** The natural width of the image a viewer shows: 0 until real image bytes have been decoded. */
function imageWidth(page: Page, scope: string) {
  return page
    .getByTestId(scope)
    .getByTestId('image-viewer-image')
    .evaluate((img: HTMLImageElement) => (img.complete ? img.naturalWidth : 0));
}

/** The length the blob preview's audio player decoded; NaN until it has read the file. */
const blobAudioDuration = (page: Page) =>
  page
    .getByTestId('blob-preview-view')
    .getByTestId('audio-player')
    .evaluate((a: HTMLAudioElement) => a.duration);

const node = (page: Page, id: string) => page.locator(`[data-node-id="${id}"]`);

async function openTableFromCatalog(page: Page, table: string) {
  await page.getByTestId('sidebar-nav-catalog').click();
  await node(page, 'demo:default').click();
  await node(page, 'demo:default:tables').click();
  await node(page, `demo:default:table:${table}`).dblclick();
  await expect(page.getByTestId('table-detail-view')).toBeVisible();
}

/** Counts the table requests the page makes, by the last path segment. */
function countTableRequests(page: Page): Map<string, number> {
  const counts = new Map<string, number>();
  page.on('request', (request) => {
    const match = /\/api\/v1\/tables\/[^/]+\/(\w+)/.exec(new URL(request.url()).pathname);
    if (match?.[1]) counts.set(match[1], (counts.get(match[1]) ?? 0) + 1);
  });
  return counts;
}

sampleTest('a table from the catalog shows its schema, DDL, preview and permissions', async ({ page }) => {
  const counts = countTableRequests(page);
  await openWorkbench(page);
  await openTableFromCatalog(page, 'events');
  const view = page.getByTestId('table-detail-view');
  await expect(page.getByTestId('table-detail-title')).toHaveText('demo · events');

  // Schema: the eight cards from the real metadata, the column list with the partition badge.
  const info = page.getByTestId('table-detail-info');
  await expect(info).toContainText('events');
  await expect(info).toContainText('MANAGED_TABLE');
  await expect(info).toContainText('90 天');
  await expect(info).toContainText(/\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}/);
  const columns = page.getByTestId('table-detail-columns');
  await expect(columns.locator('tbody tr').last()).toContainText('ds');
  await expect(columns.locator('tbody tr').last()).toContainText('分区');

  // DDL in the read-only editor, copied whole.
  await page.getByTestId('table-detail-tab-ddl').click();
  const ddl = page.getByTestId('table-detail-ddl-text');
  await expect(ddl).toHaveAttribute('data-ready', 'true');
  await expect(ddl.locator('.view-lines')).toContainText('CREATE TABLE');
  await expect(ddl.locator('.view-lines')).toContainText('PARTITIONED BY');
  await page.getByTestId('table-detail-ddl-copy').click();
  await expect(page.getByTestId('table-detail-ddl-copy')).toHaveText('已复制');
  await expect(page.getByTestId('table-detail-ddl-copy')).toHaveText('复制', { timeout: 4000 });

  // Back to the schema: answered from the cache, no new request.
  await page.getByTestId('table-detail-tab-schema').click();
  await expect(info).toContainText('events');

  await page.getByTestId('table-detail-tab-preview').click();
  const preview = page.getByTestId('table-detail-preview-table');
  await expect(preview.locator('tbody tr')).toHaveCount(100);
  await expect(preview.locator('thead')).toContainText('event_type (STRING)');

  await page.getByTestId('table-detail-tab-acl').click();
  const acl = page.getByTestId('table-detail-acl-table');
  await expect(acl).toContainText('OWNER');
  await expect(acl.locator('.vw-badge')).toContainText(['Describe', 'Select']);

  expect(Object.fromEntries(counts)).toMatchObject({ metadata: 1, schema: 1, ddl: 1, acl: 1, preview: 1 });

  // A refresh asks again; the preview asks each time it is shown.
  await page.getByTestId('table-detail-acl-refresh').click();
  await expect(acl).toContainText('OWNER');
  await page.getByTestId('table-detail-tab-preview').click();
  await expect(preview.locator('tbody tr')).toHaveCount(100);
  await expect.poll(() => counts.get('acl')).toBe(2);
  await expect.poll(() => counts.get('preview')).toBe(2);
  await expect(view).toBeVisible();
});

sampleTest(
  'blob and binary cells of the media table open their previews',
  async ({ page, context, baseURL }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: baseURL });
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await openWorkbench(page);
    await queryInNewFile(page, 'media', MEDIA_SQL);
    await expect(page.getByTestId('results-grid-row')).toHaveCount(4);

    // The blob cell takes its name, type and size from the sibling columns.
    const png = gridRow(page, 0);
    await expect(png.getByTestId('blob-link')).toContainText('pattern_1.png');
    await expect(png.getByTestId('blob-link')).toContainText('1.8 KB');
    await png.getByTestId('blob-preview-button').click();
    const blobView = page.getByTestId('blob-preview-view');
    await expect(blobView).toBeVisible();
    await expect(page.getByTestId('workbench-tab').last()).toContainText('pattern_1.png');
    await expect.poll(() => imageWidth(page, 'blob-preview-view')).toBe(32);
    await expect(blobView).toContainText('渲染类型: image');

    // In HEX mode the blob's first bytes are streamed into a dump.
    await page.getByTestId('blob-preview-mode').selectOption('hex');
    await expect(blobView.getByTestId('hex-view-heading')).toHaveText('显示前 1796 字节十六进制数据');
    await expect(blobView.getByTestId('hex-view-dump')).toContainText('00000000  89 50 4e 47 0d 0a 1a 0a');

    // The binary cell decodes the X'…' value in the page.
    await expect(png.getByTestId('binary-cell')).toContainText('1.8 KB');
    await png.getByTestId('binary-copy-hex-button').click();
    await expect(png.getByTestId('binary-copy-hex-button')).toHaveText('已复制');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toMatch(/^89504E470D0A1A0A/);
    await png.getByTestId('binary-filetype-dropdown').click();
    const menu = png.getByTestId('binary-filetype-menu');
    await expect(menu.getByRole('menuitemradio')).toHaveText([
      /自动.*根据文件内容自动识别格式/,
      /图片/,
      /音频/,
      /视频/,
      /文本/,
      /PDF/,
    ]);
    await menu.getByTestId('binary-filetype-option-image').click();
    await expect(menu).toBeHidden();
    await png.getByTestId('binary-preview-button').click();
    const binaryView = page.getByTestId('binary-preview-view');
    await expect(binaryView).toBeVisible();
    await expect.poll(() => imageWidth(page, 'binary-preview-view')).toBe(32);
    await expect(binaryView).toContainText('检测格式: PNG');
    await page.getByTestId('binary-preview-mode').selectOption('hex');
    await expect(binaryView.getByTestId('hex-view-heading')).toHaveText('显示前 1796 字节十六进制数据');
    await expect(binaryView.getByTestId('hex-view-dump')).toContainText('|.PNG........IHDR|');

    // The chosen mode stays with the tab while another tab is shown.
    await page.getByTestId('workbench-tab').first().click();
    await page.getByTestId('workbench-tab').filter({ hasText: 'Binary 预览' }).click();
    await expect(page.getByTestId('binary-preview-mode')).toHaveValue('hex');

    // A PDF, a WAV and an MP4 blob get their own players.
    await gridRow(page, 1).getByTestId('blob-preview-button').click();
    await expect(page.getByTestId('blob-preview-view').getByTestId('pdf-frame')).toBeVisible();
    await gridRow(page, 2).getByTestId('blob-preview-button').click();
    await expect(page.getByTestId('blob-preview-view').getByTestId('audio-player')).toBeVisible();
    await expect.poll(() => blobAudioDuration(page)).toBeGreaterThan(0.5);
    await gridRow(page, 3).getByTestId('blob-preview-button').click();
    await expect(page.getByTestId('blob-preview-view').getByTestId('video-player')).toBeVisible();

    // Opening the first blob again reuses its tab.
    const tabsBefore = await page.getByTestId('workbench-tab').count();
    await png.getByTestId('blob-preview-button').click();
    await expect(page.getByTestId('workbench-tab')).toHaveCount(tabsBefore);
    await expect.poll(() => imageWidth(page, 'blob-preview-view')).toBe(32);

    // Download hands the blob's URL to the platform; what it fetches is the file under its name.
    await page.evaluate(() => {
      window.open = (url?: string | URL) => {
        document.body.dataset.opened = String(url);
        return null;
      };
    });
    await png.getByTestId('blob-download-button').click();
    const opened = await page.evaluate(() => document.body.dataset.opened ?? '');
    expect(opened).toContain('/api/v1/blob/download?');
    const response = await page.request.get(new URL(opened, baseURL).toString());
    expect(response.headers()['content-disposition']).toContain('attachment');
    expect(response.headers()['content-disposition']).toContain('pattern_1.png');
    expect((await response.body()).subarray(0, 4).toString('hex')).toBe('89504e47');
    expect(errors).toEqual([]);
  },
);

const PAIR_SQL =
  'SELECT asset_id, content AS image_original, content AS image_wm, content_blob, file_name, mime_type, ' +
  'file_size, description, \'{"tags": ["red", "blue"], "w": 32}\' AS meta FROM media_assets WHERE asset_id = 1';

sampleTest('a row preview shows a card per column and compares the image pair', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await openWorkbench(page);
  await queryInNewFile(page, 'media', PAIR_SQL);
  const row = gridRow(page, 0);
  await row.hover();
  await row.getByTestId('results-row-detail').click();

  const view = page.getByTestId('row-preview-view');
  await expect(view).toBeVisible();
  await expect(page.getByTestId('workbench-tab').last()).toContainText('1 · Row 1');
  await expect(page.getByTestId('row-preview-title')).toHaveText('1 · Row 1');
  await expect(view).toContainText('9 列 · 3 媒体 · 1 组对比');

  // The pair sits where the original column is and shows both images side by side.
  const pair = page.getByTestId('row-preview-pair');
  await expect(pair).toHaveAttribute('data-view', 'compare');
  const panes = pair.getByTestId('pair-pane');
  await expect(panes.first()).toHaveAttribute('data-column', 'image_original');
  await expect
    .poll(() =>
      panes
        .first()
        .locator('img')
        .evaluate((img: HTMLImageElement) => img.naturalWidth),
    )
    .toBe(32);
  await pair.getByRole('button', { name: '交换位置' }).click();
  await expect(panes.first()).toHaveAttribute('data-column', 'image_wm');

  // Cards by category: the blob image, the number, the JSON tree.
  const card = (column: string) => view.locator(`[data-testid="row-preview-card"][data-column="${column}"]`);
  await expect(card('content_blob')).toHaveAttribute('data-category', 'blob-image');
  await expect
    .poll(() =>
      card('content_blob')
        .getByTestId('image-viewer-image')
        .evaluate((img: HTMLImageElement) => (img.complete ? img.naturalWidth : 0)),
    )
    .toBe(32);
  await expect(card('asset_id')).toHaveAttribute('data-category', 'number');
  await expect(card('meta')).toHaveAttribute('data-category', 'json');
  await expect(card('meta').getByTestId('json-tree')).toContainText('"tags"');

  // In split view each side is a card of its own; a text mode on the original keeps the pair split.
  await pair.getByRole('button', { name: '分列' }).click();
  await expect(pair).toHaveAttribute('data-view', 'split');
  await page.getByTestId('row-preview-mode-image_original').selectOption('text');
  await expect(pair.getByRole('button', { name: '切换对比' })).toHaveCount(0);
  await expect(card('image_original')).toContainText('加载失败: 无法按文本解码二进制数据');
  await page.getByTestId('row-preview-mode-image_original').selectOption('hex');
  await expect(card('image_original').getByTestId('hex-view-heading')).toHaveText(
    '显示前 1796 字节十六进制数据',
  );
  await page.getByTestId('workbench-tab').first().click();
  await page.getByTestId('workbench-tab').last().click();
  await expect(page.getByTestId('row-preview-mode-image_original')).toHaveValue('hex');
  await expect(pair).toHaveAttribute('data-view', 'split');

  // The blob card opens a blob preview tab of its own.
  await card('content_blob').getByTestId('row-preview-open').click();
  await expect(page.getByTestId('blob-preview-view')).toBeVisible();
  expect(errors).toEqual([]);
});

declare global {
  interface Window {
    __liveObjectUrls?: Set<string>;
  }
}

/** Opens the page with the store handle and a record of the object URLs it holds. */
async function openWithHooks(page: Page) {
  await page.addInitScript(() => {
    window.localStorage.setItem('dravik-test-hooks', '1');
    const live = new Set<string>();
    window.__liveObjectUrls = live;
    const create = URL.createObjectURL.bind(URL);
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (object: Blob | MediaSource) => {
      const url = create(object);
      live.add(url);
      return url;
    };
    URL.revokeObjectURL = (url: string) => {
      live.delete(url);
      revoke(url);
    };
  });
  await openWorkbench(page);
}

async function sampleConnectionId(page: Page): Promise<string> {
  const response = await page.request.get('/api/v1/connections');
  const body = (await response.json()) as { data: { id: string; connected: boolean }[] };
  return body.data.find((c) => c.connected)!.id;
}

sampleTest('bad input shows a clear message in place and leaves no object URL behind', async ({ page }) => {
  await openWithHooks(page);
  const connectionId = await sampleConnectionId(page);
  const tabs = (fn: string, ...args: unknown[]) =>
    page.evaluate(
      ([name, params]) => {
        const store = window.__korvaneWorkbench!.tabs.getState() as unknown as Record<
          string,
          (...a: unknown[]) => void
        >;
        store[name as string]!(...(params as unknown[]));
      },
      [fn, args] as const,
    );

  // A table of a connection that is gone: every section says so and offers a retry.
  await tabs('openTableDetailTab', 'orders', 'demo', 'conn_gone', 'default');
  for (const sub of ['schema', 'ddl', 'preview', 'acl']) {
    await page.getByTestId(`table-detail-tab-${sub}`).click();
    await expect(page.getByTestId(`table-detail-${sub}`)).toContainText('未连接数据库');
    await expect(page.getByTestId('table-detail-error-retry')).toBeVisible();
  }

  // An unknown table fails each section on its own, with the server's words.
  await tabs('openTableDetailTab', 'no_such_table', 'demo', connectionId, 'default');
  await expect(page.getByTestId('table-detail-schema')).toContainText('no_such_table does not exist');
  await page.getByTestId('table-detail-tab-ddl').click();
  await expect(page.getByTestId('table-detail-ddl')).toContainText('does not exist');

  // A reference of another warehouse is refused by the server; the text view shows its message.
  await tabs('openBlobPreviewTab', {
    connectionId,
    blobRef: 'vexa-blob://elsewhere/other/0123456789abcdef0123456789abcdef',
    fileName: 'notes.txt',
  });
  const blobBody = page.getByTestId('blob-preview-body');
  await expect(blobBody).toContainText(/blob reference/i);
  await page.getByTestId('blob-preview-mode').selectOption('image');
  await expect(blobBody).toContainText(/预览加载失败: HTTP 4\d\d/);

  // Over 50 MiB by its size column: download only.
  await tabs('openBlobPreviewTab', {
    connectionId,
    blobRef: 'vexa-blob://demo/demo/big',
    fileSize: 60000000,
  });
  await expect(blobBody).toHaveText('文件超过 50MB，已禁用在线预览，请直接下载原始文件。');
  await expect(page.getByTestId('blob-preview-download')).toBeEnabled();

  // A file-browser entry whose reference cannot be resolved.
  await tabs('openBlobPreviewTab', {
    connectionId,
    pendingLoad: { rootId: 'r1', path: '/a.png', project: 'demo' },
  });
  await expect(blobBody).toContainText('解析失败: ');

  // A PNG signature on garbage bytes is detected as PNG but fails to decode, and says so.
  await tabs('openBinaryPreviewTab', { binaryData: "X'89504E470D0A1A0A0102030405'" });
  const binaryBody = page.getByTestId('binary-preview-body');
  await expect(page.getByTestId('binary-preview-view')).toContainText('检测格式: PNG');
  await expect(binaryBody.getByTestId('media-error')).toContainText('预览加载失败');

  // TIFF cannot be shown by the browser: a notice with a download instead.
  await page.getByTestId('binary-preview-mode').selectOption('image');
  await page.getByTestId('binary-preview-mime').selectOption('image/tiff');
  await expect(binaryBody.getByTestId('tiff-notice')).toContainText('浏览器不支持 TIFF 格式在线预览');

  // Closing every tab releases every object URL the previews made.
  const closeAll = async () => {
    while ((await page.getByTestId('workbench-tab').count()) > 0) {
      await page.getByTestId('workbench-tab').first().getByTestId('tab-close').click({ force: true });
    }
  };
  // A whole one-pixel PNG, so the image stays on screen (a bare signature fails to decode and
  // may already have been replaced by the error when the check runs).
  await tabs('openBinaryPreviewTab', {
    binaryData:
      "X'89504E470D0A1A0A0000000D49484452000000010000000108060000001F15C4890000000D49444154789C63F8CFC0F01F00050001FF89993D1D0000000049454E44AE426082'",
    previewMode: 'image',
  });
  await expect(binaryBody.getByTestId('image-viewer-image')).toBeVisible();
  expect(await page.evaluate(() => window.__liveObjectUrls!.size)).toBeGreaterThan(0);
  await closeAll();
  await expect.poll(() => page.evaluate(() => window.__liveObjectUrls!.size)).toBe(0);
});

sampleTest('a blob of undeclared type is recognised by its first bytes', async ({ page }) => {
  await openWithHooks(page);
  const connectionId = await sampleConnectionId(page);
  const preview = await page.request.get('/api/v1/tables/media_assets/preview?project=demo&limit=20', {
    headers: { 'X-Connection-Id': connectionId },
  });
  const rows = ((await preview.json()) as { data: { rows: Record<string, unknown>[] } }).data.rows;
  const wav = rows.find((r) => String(r.file_name).endsWith('.wav')) ?? rows[rows.length - 1]!;
  const png = rows[0]!;
  for (const [row, expected] of [
    [png, { kind: 'image', label: 'PNG' }],
    [wav, { kind: 'audio', label: 'WAV' }],
  ] as const) {
    // Neither a MIME type nor a file name: only the bytes can tell.
    await page.evaluate(
      ([id, ref]) =>
        window.__korvaneWorkbench!.tabs.getState().openBlobPreviewTab({ connectionId: id, blobRef: ref }),
      [connectionId, String(row.content_blob)] as const,
    );
    const view = page.getByTestId('blob-preview-view');
    await expect(view).toContainText(`渲染类型: ${expected.kind}`);
    await expect(view).toContainText(`检测格式: ${expected.label}`);
    await expect(page.getByTestId('blob-preview-chosen-mime')).not.toBeEmpty();
  }
  await expect.poll(() => blobAudioDuration(page)).toBeGreaterThan(0.5);
});
