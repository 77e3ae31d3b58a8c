import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge, loadFresh, removeBridge } from "../testing/bridgeStub";

type Dialogs = typeof import("./dialogs");

afterEach(removeBridge);

const movies = [{ name: "Movies", extensions: ["mkv", "mp4"] }];
const lists = [{ name: "Edit lists", extensions: ["csv"] }];

describe("dialogs in the host", () => {
  it.each<[string, (d: Dialogs) => Promise<unknown>, string, Record<string, unknown>, unknown, unknown]>([
    [
      "pickFile, chosen",
      (d) => d.pickFile({ title: "Open a movie", filters: movies }),
      "plugin:dialog|open",
      { options: { multiple: false, directory: false, title: "Open a movie", filters: movies } },
      "/m/a.mkv",
      "/m/a.mkv",
    ],
    [
      "pickFile, cancelled",
      (d) => d.pickFile(),
      "plugin:dialog|open",
      { options: { multiple: false, directory: false } },
      null,
      null,
    ],
    [
      "pickFile, a list instead of one path",
      (d) => d.pickFile({ defaultPath: "/m" }),
      "plugin:dialog|open",
      { options: { multiple: false, directory: false, defaultPath: "/m" } },
      ["/m/a.mkv", "/m/b.mkv"],
      null,
    ],
    [
      "pickSavePath, chosen",
      (d) => d.pickSavePath({ defaultPath: "/m/a (edited).mkv", filters: movies }),
      "plugin:dialog|save",
      { options: { defaultPath: "/m/a (edited).mkv", filters: movies } },
      "/m/out.mkv",
      "/m/out.mkv",
    ],
    ["pickSavePath, cancelled", (d) => d.pickSavePath({}), "plugin:dialog|save", { options: {} }, null, null],
    [
      "askYesNo, Yes",
      (d) => d.askYesNo("Discard the edits?", "Velkaro"),
      "plugin:dialog|message",
      { message: "Discard the edits?", title: "Velkaro", buttons: "YesNo" },
      "Yes",
      true,
    ],
    [
      "askYesNo, No",
      (d) => d.askYesNo("Discard the edits?", "Velkaro"),
      "plugin:dialog|message",
      { message: "Discard the edits?", title: "Velkaro", buttons: "YesNo" },
      "No",
      false,
    ],
    [
      "askYesNo, closed",
      (d) => d.askYesNo("Discard the edits?", "Velkaro"),
      "plugin:dialog|message",
      { message: "Discard the edits?", title: "Velkaro", buttons: "YesNo" },
      null,
      false,
    ],
    [
      "showMessage, default kind",
      (d) => d.showMessage("Saved.", "Velkaro"),
      "plugin:dialog|message",
      { message: "Saved.", title: "Velkaro", kind: "info" },
      "Ok",
      undefined,
    ],
    [
      "showMessage, error",
      (d) => d.showMessage("Render failed.", "Render", "error"),
      "plugin:dialog|message",
      { message: "Render failed.", title: "Render", kind: "error" },
      "Ok",
      undefined,
    ],
  ])("%s", async (_, call, command, args, answer, expected) => {
    const bridge = installBridge(async () => answer);
    const dialogs = await loadFresh(() => import("./dialogs"));

    await expect(call(dialogs)).resolves.toStrictEqual(expected);
    expect(bridge.invoke.mock.calls).toStrictEqual([[command, args]]);
  });

  it("passes a dialog failure to the caller unchanged", async () => {
    installBridge(() => Promise.reject("no display"));
    const { pickFile } = await loadFresh(() => import("./dialogs"));

    await expect(pickFile()).rejects.toBe("no display");
  });
});

describe("dialogs outside the host", () => {
  const sample = "C:\\Movies\\Sample Movie (2019).mkv";

  it.each<[string, (d: Dialogs) => Promise<unknown>, unknown]>([
    [
      "pickFile for movies ignores defaultPath",
      (d) => d.pickFile({ filters: movies, defaultPath: "/x/y.mp4" }),
      sample,
    ],
    [
      "pickFile for other files gives defaultPath",
      (d) => d.pickFile({ filters: lists, defaultPath: "/x/edits.csv" }),
      "/x/edits.csv",
    ],
    ["pickFile with nothing to go on", (d) => d.pickFile({ filters: lists }), sample],
    ["pickSavePath gives defaultPath", (d) => d.pickSavePath({ defaultPath: "/x/out.mkv" }), "/x/out.mkv"],
    ["pickSavePath without one", (d) => d.pickSavePath(), null],
  ])("%s", async (_, call, expected) => {
    const dialogs = await loadFresh(() => import("./dialogs"));
    await expect(call(dialogs)).resolves.toBe(expected);
  });

  it.each<[string, (d: Dialogs) => Promise<unknown>, unknown, string]>([
    ["askYesNo says yes", (d) => d.askYesNo("Discard?", "Velkaro"), true, "[ask] Velkaro: Discard?"],
    ["showMessage, default kind", (d) => d.showMessage("Saved.", "Velkaro"), undefined, "[info] Velkaro: Saved."],
    ["showMessage, error", (d) => d.showMessage("Failed.", "Render", "error"), undefined, "[error] Render: Failed."],
  ])("%s and logs it", async (_, call, expected, line) => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const dialogs = await loadFresh(() => import("./dialogs"));

    await expect(call(dialogs)).resolves.toBe(expected);
    expect(log.mock.calls).toStrictEqual([[line]]);
  });
});
