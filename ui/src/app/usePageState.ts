import { useEffect, useState } from "preact/hooks";
import type { PageState, PageStore } from "./store";

/** The store's state, rendered anew after each change. */
export function usePageState(store: PageStore): PageState {
  const [state, setState] = useState(store.get());
  useEffect(() => {
    const stop = store.subscribe((next) => setState(next));
    setState(store.get());
    return stop;
  }, [store]);
  return state;
}
