import type { ComponentChildren } from "preact";

interface ModalProps {
  className: string;
  /** A press on the backdrop itself, outside the box; absent where that must not close. */
  onBackdrop?: () => void;
  children: ComponentChildren;
}

export function Modal({ className, onBackdrop, children }: ModalProps) {
  return (
    <div
      class="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onBackdrop?.();
      }}
    >
      <div class={`modal ${className}`} role="dialog" aria-modal="true">
        {children}
      </div>
    </div>
  );
}
