import { memo, useCallback, type ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { useTranslation } from 'react-i18next';
import { useCopiedFlag } from '../../workbench/components/useCopiedFlag';
import { openOutside, safeLinkUrl } from './safeUrl';

interface HastNode {
  type: string;
  value?: string;
  tagName?: string;
  properties?: { className?: unknown };
  children?: HastNode[];
}

function textOf(node: HastNode | undefined): string {
  if (!node) return '';
  if (node.type === 'text') return node.value ?? '';
  return (node.children ?? []).map(textOf).join('');
}

function languageOf(node: HastNode | undefined): string {
  const classes = node?.properties?.className;
  const list = Array.isArray(classes) ? classes.map(String) : typeof classes === 'string' ? [classes] : [];
  const lang = list.find((c) => c.startsWith('language-'));
  return lang ? lang.slice('language-'.length) : '';
}

export function CodeBlock({
  language,
  code,
  onInsertSql,
}: {
  language: string;
  code: string;
  onInsertSql?: ((sql: string) => void) | undefined;
}) {
  const { t } = useTranslation('assistant');
  const [copied, setCopied] = useCopiedFlag(2000);
  const copy = useCallback(() => {
    void navigator.clipboard?.writeText(code).then(
      () => setCopied(true),
      () => undefined,
    );
  }, [code, setCopied]);
  const isSql = language.toLowerCase() === 'sql';
  return (
    <div className="orrin-code" data-testid="ai-code-block">
      <div className="orrin-code-head">
        <span>{language || 'code'}</span>
        <span className="orrin-code-actions">
          <button type="button" onClick={copy} data-testid="ai-code-copy">
            {copied ? '✓' : t('copy')}
          </button>
          {isSql && onInsertSql && (
            <button type="button" onClick={() => onInsertSql(code.trim())} data-testid="ai-code-insert">
              {t('insertToEditor')}
            </button>
          )}
        </span>
      </div>
      <pre>
        <code>{code}</code>
      </pre>
    </div>
  );
}

function BlockedImage({ alt }: { alt?: string | undefined }) {
  const { t } = useTranslation('assistant');
  return (
    <span className="orrin-image-blocked" data-testid="ai-image-blocked" title={t('imageBlocked')}>
      🖼 {alt || t('imageBlocked')}
    </span>
  );
}

function SafeLink({ href, children }: { href?: string | undefined; children?: ReactNode }) {
  const safe = href ? safeLinkUrl(href) : '';
  if (!safe) return <span className="orrin-link-dropped">{children}</span>;
  return (
    <a
      href={safe}
      rel="noopener noreferrer"
      target="_blank"
      onClick={(e) => {
        e.preventDefault();
        openOutside(safe);
      }}
    >
      {children}
    </a>
  );
}

/**
 * The model's Markdown (GitHub flavour) as React elements. Raw HTML is dropped, not rendered;
 * links keep only web, mail and phone addresses and open outside; images are never fetched,
 * since a remote image would report the conversation to its host and fails offline anyway.
 */
export const MarkdownView = memo(function MarkdownView({
  text,
  onInsertSql,
}: {
  text: string;
  onInsertSql?: ((sql: string) => void) | undefined;
}) {
  const components: Components = {
    a: ({ href, children }) => <SafeLink href={href}>{children}</SafeLink>,
    img: ({ alt }) => <BlockedImage alt={alt} />,
    pre: ({ node }) => {
      const code = (node as HastNode | undefined)?.children?.find((c) => c.tagName === 'code');
      return (
        <CodeBlock
          language={languageOf(code)}
          code={textOf(code).replace(/\n$/, '')}
          onInsertSql={onInsertSql}
        />
      );
    },
    code: ({ children }) => <code className="orrin-inline-code">{children}</code>,
  };
  return (
    <div className="orrin-markdown">
      <Markdown remarkPlugins={[remarkGfm]} skipHtml urlTransform={safeLinkUrl} components={components}>
        {text}
      </Markdown>
    </div>
  );
});
