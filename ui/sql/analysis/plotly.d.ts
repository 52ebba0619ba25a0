// The gl3d partial bundle ships without types; the workbench uses only these calls.
declare module 'plotly.js-gl3d-dist-min' {
  const Plotly: {
    newPlot(
      root: HTMLElement,
      data: Record<string, unknown>[],
      layout?: Record<string, unknown>,
      config?: Record<string, unknown>,
    ): Promise<unknown>;
    purge(root: HTMLElement): void;
  };
  // eslint-disable-next-line no-restricted-syntax -- the bundle's own shape: one default export
  export default Plotly;
}
