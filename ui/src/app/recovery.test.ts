import { describe, expect, it } from "vitest";
import type { Edit } from "../types";
import { isRecoveryLoad, keepRecovery, RECOVERY_KEY, takeRecovery, type RecoveryStorage } from "./recovery";

const edit: Edit = {
  id: "e1",
  kind: "remove",
  start: 1,
  end: 2,
  text: "",
  durationMode: "fixed",
  duration: 3,
  enabled: true,
};

function memory(initial: string | null = null): RecoveryStorage & { items: Map<string, string> } {
  const items = new Map<string, string>();
  if (initial !== null) items.set(RECOVERY_KEY, initial);
  return {
    items,
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

describe("the record kept for a reload", () => {
  it("comes back as kept, once", () => {
    const storage = memory();
    const record = { path: "/films/Heat.mkv", edits: [edit], savedList: "header\r\n" };
    keepRecovery(storage, record);
    expect(takeRecovery(storage)).toStrictEqual(record);
    expect(takeRecovery(storage)).toBeNull();
  });

  it("is forgotten with no movie open", () => {
    const storage = memory(JSON.stringify({ path: "/a.mkv", edits: [], savedList: "" }));
    keepRecovery(storage, null);
    expect(storage.items.size).toBe(0);
  });

  it.each<[string, string]>([
    ["not JSON", "{"],
    ["no path", JSON.stringify({ edits: [], savedList: "" })],
    ["edits not a list", JSON.stringify({ path: "/a.mkv", edits: {}, savedList: "" })],
    ["an edit without its times", JSON.stringify({ path: "/a.mkv", edits: [{ ...edit, start: "1" }], savedList: "" })],
    ["no saved list", JSON.stringify({ path: "/a.mkv", edits: [edit] })],
    ["null", "null"],
  ])("a damaged one gives nothing and is removed: %s", (_, text) => {
    const storage = memory(text);
    expect(takeRecovery(storage)).toBeNull();
    expect(storage.items.size).toBe(0);
  });

  it("a storage that refuses costs only the recovery", () => {
    const refusing: RecoveryStorage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
      removeItem: () => {},
    };
    expect(() => keepRecovery(refusing, { path: "/a.mkv", edits: [], savedList: "" })).not.toThrow();
    expect(takeRecovery(refusing)).toBeNull();
  });

  it.each<[string, boolean]>([
    ["?recover", true],
    ["", false],
    ["?demo", false],
  ])("a load after the page died is told by its address: %s", (search, expected) => {
    expect(isRecoveryLoad(search)).toBe(expected);
  });
});
