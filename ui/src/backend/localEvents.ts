// In-page event table used outside the host, where the demo back end emits.

export interface BackendEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

type Handler = (event: BackendEvent) => void;

const handlers = new Map<string, Map<number, Handler>>();
let nextId = 1;

/** Returns the function that removes this one registration. */
export function addLocalHandler(eventName: string, handler: Handler): () => void {
  const id = nextId++;
  let table = handlers.get(eventName);
  if (!table) {
    table = new Map();
    handlers.set(eventName, table);
  }
  table.set(id, handler);
  return () => {
    table.delete(id);
  };
}

export function emitLocal(eventName: string, payload: unknown): void {
  const table = handlers.get(eventName);
  if (!table) return;
  // Copy so a handler that unsubscribes mid-delivery does not disturb the loop.
  for (const [id, handler] of [...table]) {
    handler({ event: eventName, id, payload });
  }
}
