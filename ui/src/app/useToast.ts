import { useCallback, useEffect, useRef, useState } from "preact/hooks";

export const TOAST_MS = 4000;

/** One short note at a time; each clears itself after a while unless a newer text replaced it. */
export function useToast() {
  const [toastText, setToastText] = useState<string | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const showToast = useCallback((text: string) => {
    setToastText(text);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setToastText((shown) => (shown === text ? null : shown));
    }, TOAST_MS);
    timers.current.add(timer);
  }, []);

  return { toastText, showToast };
}
