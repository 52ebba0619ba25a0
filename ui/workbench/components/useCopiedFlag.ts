import { useEffect, useState } from 'react';

/** A "copied" mark that clears itself `ms` after it was set. */
export function useCopiedFlag(ms: number): [boolean, (copied: boolean) => void] {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), ms);
    return () => clearTimeout(timer);
  }, [copied, ms]);
  return [copied, setCopied];
}
