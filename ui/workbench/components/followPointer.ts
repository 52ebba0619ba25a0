/** Follows the pointer across the whole window until the button is let go, then calls `release`. */
export function followPointer(move: (event: PointerEvent) => void, release?: () => void): void {
  const up = () => {
    release?.();
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}
