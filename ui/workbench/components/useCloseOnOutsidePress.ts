import { useEffect, type RefObject } from 'react';

/** Closes an open menu or list when a mouse press lands outside the element that holds it. */
export function useCloseOnOutsidePress(
  open: boolean,
  holder: RefObject<HTMLElement | null>,
  setOpen: (open: boolean) => void,
): void {
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!holder.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open, holder, setOpen]);
}
