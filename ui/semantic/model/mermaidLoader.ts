/**
 * Mermaid is large and most sessions never draw a diagram: it is loaded on the first render and
 * always set up the same way. Strict security keeps scripts, links and interactions out of the
 * diagram; plain SVG text labels keep markup out of node texts (and let an SVG be drawn onto a
 * canvas without tainting it).
 */
export async function renderMermaidSvg(id: string, text: string, theme: 'default' | 'dark'): Promise<string> {
  const { default: mermaid } = await import('mermaid');
  mermaid.initialize({
    startOnLoad: false,
    securityLevel: 'strict',
    theme,
    htmlLabels: false,
    flowchart: { htmlLabels: false },
  });
  const out = await mermaid.render(id, text);
  return out.svg;
}
