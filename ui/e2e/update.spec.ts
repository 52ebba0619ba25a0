import { expect, test } from './fixtures';

test('a plain browser shows no update badge and no update row, and checks nothing', async ({ page }) => {
  const feedRequests: string[] = [];
  page.on('request', (request) => {
    if (request.url().includes('latest.json')) feedRequests.push(request.url());
  });
  await page.goto('/');
  await expect(page.getByTestId('titlebar-update-slot')).toBeAttached();
  await expect(page.getByTestId('titlebar-update-slot')).toBeEmpty();
  await page.getByTestId('titlebar-settings').click();
  await page.getByTestId('settings-tab-about').click();
  await expect(page.getByTestId('settings-section-about')).toBeVisible();
  await expect(page.getByTestId('about-version')).toContainText('1.2.2');
  await expect(page.getByTestId('about-update-row')).toHaveCount(0);
  expect(feedRequests).toEqual([]);
});
