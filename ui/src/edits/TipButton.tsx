import type { ComponentChildren } from "preact";

export interface TipButtonProps {
  onClick?: () => void;
  children: ComponentChildren;
  tip?: string;
  shortcut?: string;
  disabled?: boolean;
  primary?: boolean;
  danger?: boolean;
  small?: boolean;
  active?: boolean;
  className?: string;
}

/** A button with a hover tooltip and the key that does the same. */
export function TipButton(props: TipButtonProps) {
  const { onClick, children, tip, shortcut, disabled, primary, danger, small, active, className } = props;
  const classes = ["btn"];
  if (primary) classes.push("primary");
  if (danger) classes.push("danger");
  if (small) classes.push("small");
  if (active) classes.push("active");
  if (className) classes.push(className);
  return (
    <span class="tipwrap">
      <button type="button" class={classes.join(" ")} disabled={disabled} onClick={() => onClick?.()}>
        {children}
      </button>
      {(tip || shortcut) && (
        <span class="tip" role="tooltip">
          {tip}
          {shortcut && <kbd>{shortcut}</kbd>}
        </span>
      )}
    </span>
  );
}
