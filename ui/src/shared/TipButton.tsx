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

const MARGIN = 4;
const GAP = 7;

export interface View {
  width: number;
  height: number;
}

/**
 * Puts the tip of `wrap` where it shows whole: on its side of the button when there is room
 * there (below in the top bar and the rows, above elsewhere), else on the other, and moved
 * sideways into the window. It is fixed to the window, so no dialog or scrolled box cuts it.
 */
export function placeTip(wrap: HTMLElement, view: View = { width: innerWidth, height: innerHeight }): void {
  const tip = wrap.querySelector<HTMLElement>(":scope > .tip");
  if (!tip) return;
  tip.classList.add("placed");
  tip.style.left = "0px";
  tip.style.top = "0px";
  tip.style.maxWidth = `${Math.max(view.width - 2 * MARGIN, 0)}px`;
  const anchor = wrap.getBoundingClientRect();
  const box = tip.getBoundingClientRect();
  const above = anchor.top - GAP - box.height;
  const below = anchor.bottom + GAP;
  const roomAbove = above >= MARGIN;
  const roomBelow = below + box.height <= view.height - MARGIN;
  const prefersBelow = wrap.closest(".topbar, .c-act") !== null;
  const top = prefersBelow ? (roomBelow || !roomAbove ? below : above) : roomAbove || !roomBelow ? above : below;
  const clamp = (value: number, size: number, room: number) =>
    Math.round(Math.max(MARGIN, Math.min(value, room - MARGIN - size)));
  tip.style.left = `${clamp(anchor.left + anchor.width / 2 - box.width / 2, box.width, view.width)}px`;
  tip.style.top = `${clamp(top, box.height, view.height)}px`;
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
    <span class="tipwrap" onMouseEnter={(e) => placeTip(e.currentTarget)}>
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
