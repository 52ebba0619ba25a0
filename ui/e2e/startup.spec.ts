import { test, expect } from './fixtures';

test('the page loads from the server and shows the backend version', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const outside: string[] = [];
  page.on('request', (r) => {
    const host = new URL(r.url()).hostname;
    if (host !== 'localhost') outside.push(r.url());
  });
  await page.goto('/');
  await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
  expect(errors).toEqual([]);
  // Everything the page needs comes from the local server.
  expect(outside).toEqual([]);
});
