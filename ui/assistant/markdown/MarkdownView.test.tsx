import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MarkdownView } from './MarkdownView';

afterEach(cleanup);

function html(text: string): HTMLElement {
  return render(<MarkdownView text={text} />).container;
}

describe('MarkdownView sanitising', () => {
  it.each([
    ['an img tag with a handler', 'before <img src=x onerror="alert(1)"> after'],
    ['a script tag', '<script>window.hacked = 1</script>'],
    ['an iframe', '<iframe src="https://evil.example/"></iframe>'],
    ['inline event handlers', '<b onclick="alert(1)">bold</b>'],
  ])('drops raw HTML: %s', (_name, text) => {
    const root = html(text);
    expect(root.querySelector('img, script, iframe, [onerror], [onclick]')).toBeNull();
  });

  it.each([
    ['javascript:', '[click](javascript:alert(1))'],
    ['data:', '[click](data:text/html;base64,PHNjcmlwdD4=)'],
    ['vbscript:', '[click](vbscript:msgbox)'],
    ['file:', '[click](file:///etc/passwd)'],
    ['a path inside the app', '[click](/api/v1/ai-config)'],
  ])('keeps the text of a %s link but no link', (_name, text) => {
    const root = html(text);
    expect(root.querySelector('a')).toBeNull();
    expect(root.textContent).toContain('click');
  });

  it.each([
    ['https', 'https://example.com/x'],
    ['http', 'http://example.com/'],
    ['mailto', 'mailto:someone@example.com'],
    ['tel', 'tel:+861234'],
  ])('opens %s links outside the app', (_name, url) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const root = html(`[go](${url})`);
    const a = root.querySelector('a');
    expect(a?.getAttribute('href')).toBe(url);
    fireEvent.click(a!);
    expect(open).toHaveBeenCalledWith(url, '_blank', 'noopener,noreferrer');
    open.mockRestore();
  });

  it('never loads images, remote or inline', () => {
    const root = html('![chart](https://tracker.example/pixel.png) ![x](data:image/png;base64,AAAA)');
    expect(root.querySelector('img')).toBeNull();
    expect(root.querySelectorAll('[data-testid="ai-image-blocked"]')).toHaveLength(2);
    expect(root.textContent).toContain('chart');
  });

  it('renders GFM tables and code blocks with copy and, for sql, insert', () => {
    const insert = vi.fn();
    const { container, getByTestId } = render(
      <MarkdownView
        text={'| a | b |\n|---|---|\n| 1 | 2 |\n\n```sql\nSELECT 1;\n```\n\n```\nplain\n```'}
        onInsertSql={insert}
      />,
    );
    expect(container.querySelectorAll('td')).toHaveLength(2);
    const blocks = container.querySelectorAll('[data-testid="ai-code-block"]');
    expect(blocks).toHaveLength(2);
    expect(blocks[0]?.textContent).toContain('sql');
    expect(blocks[1]?.textContent).toContain('code');
    expect(blocks[1]?.querySelector('[data-testid="ai-code-insert"]')).toBeNull();
    fireEvent.click(getByTestId('ai-code-insert'));
    expect(insert).toHaveBeenCalledWith('SELECT 1;');
  });
});
