export function Spinner({ text, testId }: { text?: string; testId?: string }) {
  return (
    <div className="vw-loading" data-testid={testId}>
      <span className="vw-spinner" aria-hidden="true" />
      {text && <span>{text}</span>}
    </div>
  );
}
