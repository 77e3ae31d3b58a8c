import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge, loadFresh, removeBridge, type BridgeStub } from "../testing/bridgeStub";

afterEach(removeBridge);

/** Answers listen with event ids 100, 101, … and unlisten with null. */
function hostWithEventIds(): BridgeStub {
  let nextEventId = 100;
  return installBridge(async (cmd) => (cmd === "plugin:event|listen" ? nextEventId++ : null));
}

describe("events in the host", () => {
  it("listens with a registered callback and unlistens with the returned event id", async () => {
    const bridge = hostWithEventIds();
    const { subscribeEvent } = await loadFresh(() => import("./events"));
    const handler = vi.fn();

    const unsubscribe = await subscribeEvent("render-log", handler);
    const callbackId = bridge.transformCallback.mock.results[0]?.value as number;
    expect(bridge.invoke.mock.calls).toStrictEqual([
      ["plugin:event|listen", { event: "render-log", target: { kind: "Any" }, handler: callbackId }],
    ]);

    const event = { event: "render-log", id: 100, payload: "frame=120" };
    bridge.callbacks.get(callbackId)?.(event);
    expect(handler.mock.calls).toStrictEqual([[event]]);

    await unsubscribe();
    expect(bridge.unregisterCallback.mock.calls).toStrictEqual([[callbackId]]);
    expect(bridge.invoke.mock.calls[1]).toStrictEqual(["plugin:event|unlisten", { event: "render-log", eventId: 100 }]);
    expect(bridge.unregisterCallback.mock.invocationCallOrder[0]).toBeLessThan(
      bridge.invoke.mock.invocationCallOrder[1] as number,
    );

    await unsubscribe();
    expect(bridge.invoke).toHaveBeenCalledTimes(2);
  });

  it("gives two subscriptions their own callback and event ids", async () => {
    const bridge = hostWithEventIds();
    const { onRenderLog, onRenderProgress } = await loadFresh(() => import("./events"));
    const progress = vi.fn();
    const log = vi.fn();

    const stopProgress = await onRenderProgress(progress);
    const stopLog = await onRenderLog(log);
    const [progressId, logId] = bridge.transformCallback.mock.results.map((r) => r.value as number);
    expect(progressId).not.toBe(logId);

    const payload = { stage: "encode", percent: 40, message: "Encoding the card" };
    bridge.callbacks.get(progressId as number)?.({ event: "render-progress", id: 100, payload });
    bridge.callbacks.get(logId as number)?.({ event: "render-log", id: 101, payload: "line" });
    expect(progress.mock.calls).toStrictEqual([[payload]]);
    expect(log.mock.calls).toStrictEqual([["line"]]);

    await stopLog();
    await stopProgress();
    expect(bridge.invoke.mock.calls.slice(2)).toStrictEqual([
      ["plugin:event|unlisten", { event: "render-log", eventId: 101 }],
      ["plugin:event|unlisten", { event: "render-progress", eventId: 100 }],
    ]);
    expect(bridge.callbacks.size).toBe(0);
  });

  it("drops the page callback when listening fails", async () => {
    const bridge = installBridge(() => Promise.reject("event system not ready"));
    const { subscribeEvent } = await loadFresh(() => import("./events"));

    await expect(subscribeEvent("render-log", () => {})).rejects.toBe("event system not ready");
    expect(bridge.callbacks.size).toBe(0);
  });
});

describe("events outside the host", () => {
  it("delivers emitted payloads by event name until unsubscribed", async () => {
    const { onRenderLog, subscribeEvent } = await loadFresh(() => import("./events"));
    const { emitLocal } = await import("./localEvents");
    const log = vi.fn();
    const progress = vi.fn();

    const stopLog = await onRenderLog(log);
    const stopProgress = await subscribeEvent("render-progress", progress);
    emitLocal("render-log", "first");
    emitLocal("render-progress", { percent: 5 });
    emitLocal("unrelated", "ignored");

    await stopLog();
    emitLocal("render-log", "after unsubscribe");
    emitLocal("render-progress", { percent: 10 });

    expect(log.mock.calls).toStrictEqual([["first"]]);
    expect(progress.mock.calls.map(([e]) => [e.event, e.payload])).toStrictEqual([
      ["render-progress", { percent: 5 }],
      ["render-progress", { percent: 10 }],
    ]);
    await stopProgress();
  });

  it("keeps the same handler subscribed twice as two registrations", async () => {
    const { subscribeEvent } = await loadFresh(() => import("./events"));
    const { emitLocal } = await import("./localEvents");
    const handler = vi.fn();

    const first = await subscribeEvent("render-log", handler);
    await subscribeEvent("render-log", handler);
    await first();
    emitLocal("render-log", "still here");

    expect(handler).toHaveBeenCalledTimes(1);
  });
});
