import { callCommand, hostBridge, inHost } from "./bridge";
import { addLocalHandler, type BackendEvent } from "./localEvents";
import type { RenderProgress } from "../types";

export type { BackendEvent } from "./localEvents";

export type Unsubscribe = () => Promise<void>;

export async function subscribeEvent<T>(
  eventName: string,
  handler: (event: BackendEvent<T>) => void,
): Promise<Unsubscribe> {
  if (!inHost) {
    const remove = addLocalHandler(eventName, handler as (event: BackendEvent) => void);
    return async () => remove();
  }

  const bridge = hostBridge();
  const id = bridge.transformCallback(handler as (event: unknown) => void);
  let eventId: number;
  try {
    eventId = await callCommand<number>("plugin:event|listen", {
      event: eventName,
      target: { kind: "Any" },
      handler: id,
    });
  } catch (error) {
    bridge.unregisterCallback(id);
    throw error;
  }

  let done = false;
  return async () => {
    if (done) return;
    done = true;
    // Drop the page side first so nothing arrives while the host unlistens.
    bridge.unregisterCallback(id);
    await callCommand("plugin:event|unlisten", { event: eventName, eventId });
  };
}

export function onRenderProgress(handler: (progress: RenderProgress) => void): Promise<Unsubscribe> {
  return subscribeEvent<RenderProgress>("render-progress", (event) => handler(event.payload));
}

export function onRenderLog(handler: (line: string) => void): Promise<Unsubscribe> {
  return subscribeEvent<string>("render-log", (event) => handler(event.payload));
}
