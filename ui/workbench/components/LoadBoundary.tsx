import { Component, Suspense, type ReactNode } from 'react';
import { Skeleton } from './Skeleton';

interface State {
  failed: boolean;
}

/**
 * Shows the skeleton while a view loads on demand and keeps showing it when the load fails:
 * a view chunk that cannot be fetched must not take the whole workbench down with it.
 */
export class LoadBoundary extends Component<{ children: ReactNode }, State> {
  override state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  override componentDidCatch(error: unknown): void {
    console.error('A workbench view failed to load:', error);
  }

  override render() {
    if (this.state.failed) return <Skeleton />;
    return <Suspense fallback={<Skeleton />}>{this.props.children}</Suspense>;
  }
}
