// Loads backend modules with or without a stub host bridge. `inHost` is fixed
// at module load, so every load starts from a fresh module registry.
import { vi, type Mock } from "vitest";
import type { VelkaroBridge } from "../backend/bridge";

export interface BridgeStub {
  invoke: Mock<(cmd: string, args: Record<string, unknown>) => Promise<unknown>>;
  transformCallback: Mock<(fn: (event: unknown) => void) => number>;
  unregisterCallback: Mock<(id: number) => void>;
  onCloseRequested: Mock<(guard: () => Promise<boolean>) => () => void>;
  /** Page callbacks the stub still holds, by id. */
  callbacks: Map<number, (event: unknown) => void>;
}

export function installBridge(
  invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown> = async () => null,
): BridgeStub {
  const callbacks = new Map<number, (event: unknown) => void>();
  let nextId = 41;
  const stub: BridgeStub = {
    invoke: vi.fn(invoke),
    transformCallback: vi.fn((fn: (event: unknown) => void) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    }),
    unregisterCallback: vi.fn((id: number) => {
      callbacks.delete(id);
    }),
    onCloseRequested: vi.fn(() => () => {}),
    callbacks,
  };
  window.__VELKARO__ = stub satisfies VelkaroBridge;
  return stub;
}

export function removeBridge(): void {
  delete window.__VELKARO__;
}

export async function loadFresh<T>(importer: () => Promise<T>): Promise<T> {
  vi.resetModules();
  return importer();
}
