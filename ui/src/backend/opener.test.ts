import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge, loadFresh, removeBridge } from "../testing/bridgeStub";

type Opener = typeof import("./opener");

afterEach(removeBridge);

const rows: [string, (o: Opener) => unknown, string, Record<string, unknown>][] = [
  [
    "openUrl",
    (o) => o.openUrl("https://example.org/help"),
    "plugin:opener|open_url",
    { url: "https://example.org/help" },
  ],
  ["openPath", (o) => o.openPath("/m/out.mkv"), "plugin:opener|open_path", { path: "/m/out.mkv" }],
  [
    "revealInFolder",
    (o) => o.revealInFolder("/m/out.mkv"),
    "plugin:opener|reveal_item_in_dir",
    { paths: ["/m/out.mkv"] },
  ],
];

describe("opener in the host", () => {
  it.each(rows)("%s sends its command and returns at once", async (_, call, command, args) => {
    const bridge = installBridge(() => new Promise(() => {}));
    const opener = await loadFresh(() => import("./opener"));

    expect(call(opener)).toBeUndefined();
    expect(bridge.invoke.mock.calls).toStrictEqual([[command, args]]);
  });

  it.each(rows)("%s logs a failure instead of rejecting", async (_, call, command) => {
    installBridge(() => Promise.reject("no handler for this file"));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const opener = await loadFresh(() => import("./opener"));

    call(opener);
    await vi.waitFor(() => expect(error).toHaveBeenCalledTimes(1));
    expect(error.mock.calls[0]).toStrictEqual([`${command} failed:`, "no handler for this file"]);
  });
});

describe("opener outside the host", () => {
  it("opens a web address in a new browser tab", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const { openUrl } = await loadFresh(() => import("./opener"));

    openUrl("https://example.org/help");
    expect(open.mock.calls).toStrictEqual([["https://example.org/help", "_blank"]]);
  });

  it("does nothing for files", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const error = vi.spyOn(console, "error");
    const { openPath, revealInFolder } = await loadFresh(() => import("./opener"));

    openPath("/m/out.mkv");
    revealInFolder("/m/out.mkv");
    expect(open).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });
});
