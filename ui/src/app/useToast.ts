import { useCallback, useEffect, useRef } from "preact/hooks";
import type { Dispatch } from "./store";

export const TOAST_MS = 4000;

/** One short note at a time; each clears itself after a while unless a newer text replaced it. */
export function useToast(dispatch: Dispatch) {
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  return useCallback(
    (text: string) => {
      dispatch({ type: "toastShown", text });
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        dispatch({ type: "toastExpired", text });
      }, TOAST_MS);
      timers.current.add(timer);
    },
    [dispatch],
  );
}
