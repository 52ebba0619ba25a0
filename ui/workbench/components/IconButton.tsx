import type { MouseEvent } from 'react';
import { Icon, type IconName } from './icons';

/** A button showing only an icon; its label is both the tooltip and the accessible name. */
export function IconButton({
  icon,
  label,
  testId,
  onClick,
  className = 'wb-icon-button',
  size,
  disabled,
}: {
  icon: IconName;
  label: string;
  testId?: string;
  onClick: (event: MouseEvent<HTMLButtonElement>) => void;
  className?: string;
  size?: number;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      className={className}
      title={label}
      aria-label={label}
      disabled={disabled}
      data-testid={testId}
      onClick={onClick}
    >
      <Icon name={icon} size={size} />
    </button>
  );
}
