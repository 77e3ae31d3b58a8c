// What the checks of the editor page share: the page has none of the test
// page's helpers, so these stand in, and the stand-in user of
// velkaro-host-test answers the native dialogs.
#pragma once

namespace velkaro::host_test {

// `until` polls every 25 ms and stops at the first value that is not null, undefined or false, or
// once ms times GUARD has passed; it returns that last value, so 0 or "" also ends the wait.
// `shown` keeps each new toast or busy text once for each change, and the MutationObserver makes
// even a brief notice count. `rows` turns the edit list into plain objects, with null for any cell
// that is missing. chooseFile waits for a chooser, answers it with the path, then waits for the
// chooser to close.
inline constexpr const char* kEditorHelpers = R"js(
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Polls `check` until it gives something other than null/undefined/false.
const until = async (check, ms = 20000) => {
  const end = performance.now() + ms * GUARD;
  for (;;) {
    const value = await check();
    if ((value !== null && value !== undefined && value !== false) || performance.now() > end) return value;
    await sleep(25);
  }
};
const bridge = window.__VELKARO__;
const settle = (promise) => promise.then((ok) => ({ ok }), (err) => ({ err: String(err) }));
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const text = (selector) => $(selector)?.textContent ?? null;
// ffprobe names its parsers by their address, which differs from run to run.
const withoutAddresses = (message) => message.replace(/0x[0-9a-f]+/g, "0x");

// The native dialog that is open now, as the user sees it; null when none is.
const describe = () => bridge.invoke("test_answer_dialog", {});
const chooseFile = async (path) => {
  const seen = await until(async () => { const d = await describe(); return d?.action ? d : null; });
  if (!seen) return null;
  await bridge.invoke("test_answer_dialog", { path });
  // The stand-in clicks Open once the chooser shows the file.
  await until(async () => !(await describe())?.action);
  return seen;
};
const answerMessage = async () => {
  const seen = await until(async () => { const d = await describe(); return d && "text" in d ? d : null; });
  if (seen) await bridge.invoke("test_answer_dialog", { response: "ok" });
  return seen;
};

// Whether the page took the key (and kept the browser's own action from it).
const pressCtrlO = () =>
  !document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "o", code: "KeyO", ctrlKey: true,
                                                             bubbles: true, cancelable: true }));
// Whether the welcome screen had the button to click.
const clickWelcomeOpen = () => {
  const button = $$(".welcome button.btn").find((b) => b.textContent === "Open a movie…");
  button?.click();
  return button !== undefined;
};

// Every toast and busy notice that shows, however briefly.
const shown = { toasts: [], busy: [] };
const note = () => {
  for (const [selector, list] of [[".toast", shown.toasts], [".busy", shown.busy]]) {
    const now = text(selector);
    if (now && list[list.length - 1] !== now) list.push(now);
  }
};
new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true,
                                                    attributes: true });

const windowTitle = () => bridge.invoke("plugin:window|title", {});
const fileInfo = () => {
  const info = $(".topbar .file-info");
  return info && { name: info.querySelector("b")?.textContent ?? null,
                   details: info.querySelector("span.dim")?.textContent ?? null, title: info.title };
};
const rows = () => $$(".editlist tbody tr").map((row) => {
  const cell = (name) => row.querySelector("td." + name);
  const kind = cell("c-type")?.querySelector("select.kind-select");
  const card = cell("c-card");
  return {
    id: row.dataset.id ?? null,
    off: row.classList.contains("off"),
    empty: row.classList.contains("empty"),
    num: cell("c-num")?.textContent ?? null,
    on: cell("c-on")?.querySelector("input[type=checkbox]")?.checked ?? null,
    kind: kind ? { label: kind.selectedOptions[0]?.textContent ?? null, classes: [...kind.classList] } : null,
    from: row.querySelectorAll("td.c-time input.cell-input")[0]?.value ?? null,
    to: row.querySelectorAll("td.c-time input.cell-input")[1]?.value ?? null,
    length: cell("c-len")?.textContent ?? null,
    says: cell("c-text")?.querySelector("textarea")?.value ?? cell("c-text")?.textContent ?? null,
    card: card?.querySelector(".card-len")
      ? { mode: card.querySelector(".card-len select")?.selectedOptions[0]?.textContent ?? null,
          seconds: card.querySelector(".card-len input[type=number]")?.value ?? null }
      : card?.textContent ?? null,
  };
});
const welcomeShown = () => $(".welcome .welcome-card") !== null;
)js";

// The user's answers to the questions asked when the window is closed from
// outside, one by one. Each question is written to the file `log` as seen
// (the window may be gone a moment later); after a No, what `afterNo` gives
// is added, and the window title becomes `kept`, telling the test outside
// that it may close the window again.
inline constexpr const char* kCloseHelpers = R"js(
const answerCloseQuestions = async ({ answers, log, kept, afterNo }) => {
  const seen = [];
  const write = () => bridge.invoke("write_text_file", { path: log, contents: JSON.stringify(seen) });
  for (const answer of answers) {
    const question = await until(async () => {
      const dialog = await describe();
      return dialog && "text" in dialog ? dialog : null;
    }, 80000);
    if (!question) return seen;
    seen.push({ ...question, answer });
    await write();
    await bridge.invoke("test_answer_dialog", { response: answer });
    if (answer !== "no") continue;
    await until(async () => (await describe()) === null);
    seen[seen.length - 1].afterNo = await afterNo();
    await write();
    await bridge.invoke("plugin:window|set_title", { title: kept });
  }
  return seen;
};
)js";

}  // namespace velkaro::host_test
