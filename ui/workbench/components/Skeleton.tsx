/** Grey bars shown where a view loaded on demand will appear. */
export function Skeleton() {
  return (
    <div className="wb-skeleton" data-testid="view-skeleton" aria-busy="true">
      {[72, 54, 88, 40, 66].map((width, i) => (
        <span key={i} style={{ width: `${width}%` }} />
      ))}
    </div>
  );
}
