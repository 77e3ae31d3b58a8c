import { useState } from "preact/hooks";

export interface NumberFieldProps {
  id?: string;
  title?: string;
  value: number;
  min: number;
  max?: number;
  step: number;
  onText: (typed: string) => void;
}

/** Shows what is typed while focused ("0." on the way to 0.75), the stored number once left. */
export function NumberField({ id, title, value, min, max, step, onText }: NumberFieldProps) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <input
      id={id}
      title={title}
      type="number"
      min={min}
      max={max}
      step={step}
      value={typed ?? String(value)}
      onInput={(e) => {
        setTyped(e.currentTarget.value);
        onText(e.currentTarget.value);
      }}
      onBlur={() => setTyped(null)}
    />
  );
}
