import { test as base, type Page } from '@playwright/test';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { admit, expect, startServer, stopServer, type RunningServer } from './fixtures';

// The stand-in `openclaw` command line built beside the server's tests.
const standinDir = resolve(import.meta.dirname, '../../build/cmake/server/tests/openclaw-standin');

/** A server whose PATH holds the stand-in (or, with `withTool` false, no `openclaw` at all). */
function openclawTest(withTool: boolean) {
  return base.extend<{ server: RunningServer }>({
    // eslint-disable-next-line no-empty-pattern
    server: async ({}, use) => {
      const home = mkdtempSync(join(tmpdir(), 'openclaw-standin-'));
      const emptyBin = join(home, 'bin');
      mkdirSync(emptyBin);
      const server = await startServer([], {
        env: {
          KORVANE_OPENCLAW_CLI: '',
          OPENCLAW_STANDIN_HOME: home,
          PATH: `${withTool ? standinDir : emptyBin}:/usr/bin:/bin`,
        },
      });
      await use(server);
      await stopServer(server);
      rmSync(home, { recursive: true, force: true });
    },
    baseURL: async ({ server }, use) => {
      await use(server.url);
    },
    page: async ({ page, server }, use) => {
      await admit(page, server);
      await use(page);
    },
  });
}

async function openPage(page: Page) {
  await page.getByTestId('titlebar-settings').click();
  await page.getByTestId('settings-tab-openclaw').click();
  await expect(page.getByTestId('openclaw-settings')).toContainText('OpenClaw 设置');
}

const withTool = openclawTest(true);
const withoutTool = openclawTest(false);

withTool(
  'the OpenClaw page checks the tool, installs the plugin and removes it',
  async ({ page, server }) => {
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.goto('/');
    await openPage(page);
    const cli = page.getByTestId('openclaw-status-cli-state');
    const plugin = page.getByTestId('openclaw-status-plugin-state');
    await expect(cli).toHaveText('健康');
    await expect(plugin).toHaveText('缺失');
    await expect(page.getByTestId('openclaw-cli-readiness')).toContainText('OpenClaw CLI 已可用');
    await expect(page.getByTestId('openclaw-cli-prereq')).toHaveCount(0);
    await expect(page.getByTestId('openclaw-manual-step-plugin')).toContainText('安装 Korvane 插件包 (.tgz)');

    await page.getByTestId('openclaw-install-plugin').click();
    await expect(page.getByTestId('openclaw-action-result')).toHaveText(
      '已在 OpenClaw 中安装 Korvane 插件。',
    );
    await expect(plugin).toHaveText('已启用');
    await expect(page.getByTestId('openclaw-status-plugin-extra')).toHaveText(
      `当前 baseUrl：http://127.0.0.1:${server.port}`,
    );
    const gateway = page.getByTestId('openclaw-status-gateway');
    await expect(gateway.getByTestId('openclaw-status-gateway-state')).toHaveText('健康');
    await expect(gateway).toContainText('网关返回了结构化运行快照，关键状态已在下方汇总。');
    await expect(gateway).toContainText('30m');
    await expect(gateway).toContainText('Telegram, Slack');
    await expect(page.getByTestId('openclaw-status-connection-state')).toHaveText('健康');
    await expect(page.getByTestId('openclaw-status-connection-extra')).toHaveText(
      `允许的 baseUrl：http://127.0.0.1:${server.port} 或 http://localhost:${server.port}`,
    );

    await page.getByTestId('openclaw-copy-configure-command').click();
    await expect(page.getByText('插件启用与配置命令已复制。')).toBeVisible();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toContain(
      `openclaw config set plugins.entries.dravik.config.baseUrl http://127.0.0.1:${server.port}`,
    );

    // The last results come back at once on the next visit, while the page checks again.
    await page.reload();
    await openPage(page);
    await expect(page.getByTestId('openclaw-initial-loading')).toHaveCount(0);
    await expect(plugin).toHaveText('已启用');

    await page.getByTestId('openclaw-uninstall-plugin').click();
    await expect(page.getByTestId('openclaw-action-result')).toHaveText(
      '已从 OpenClaw 中卸载 Korvane 插件。',
    );
    await expect(plugin).toHaveText('缺失');
    await expect(page.getByTestId('openclaw-status-connection-state')).toHaveText('缺失');
  },
);

withoutTool('without the OpenClaw CLI only the health check can run', async ({ page }) => {
  await page.goto('/');
  await openPage(page);
  await expect(page.getByTestId('openclaw-status-cli-state')).toHaveText('缺失');
  await expect(page.getByTestId('openclaw-cli-prereq')).toBeVisible();
  await expect(page.getByTestId('openclaw-cli-readiness')).toContainText('必须先安装 OpenClaw CLI');
  await expect(page.getByTestId('openclaw-install-plugin')).toBeDisabled();
  await expect(page.getByTestId('openclaw-uninstall-plugin')).toBeDisabled();
  await expect(page.getByTestId('openclaw-refresh-checks')).toBeEnabled();
  await page.getByTestId('openclaw-refresh-checks').click();
  await expect(page.getByTestId('openclaw-status-cli-state')).toHaveText('缺失');
  await expect(page.getByTestId('openclaw-manual-step-cli')).toContainText('brew install --cask openclaw');
});
