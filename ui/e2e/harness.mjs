// Serves the built page (ui/dist) on a free localhost port and drives it in
// Debian's Chromium. Nothing here builds the page: `npm run e2e` builds it first.
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { mkdir } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = resolve(here, "..", "dist");
export const SCREENSHOTS = join(here, "screenshots");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".woff2": "font/woff2",
};

/** A static server for `root` on 127.0.0.1; resolves with its base URL and a close function. */
export async function serve(root = DIST) {
  try {
    statSync(join(root, "index.html"));
  } catch {
    throw new Error(`${root}/index.html is missing: build the page first (npm run build)`);
  }
  const server = createServer((request, response) => {
    let path = "";
    try {
      path = decodeURIComponent(new URL(request.url ?? "/", "http://localhost").pathname);
    } catch {
      path = "";
    }
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    let body;
    if (path !== "" && file.startsWith(root + sep)) {
      try {
        body = readFileSync(file);
      } catch {
        body = undefined;
      }
    }
    if (body === undefined) {
      // The demo asks for pictures that are not deployed and draws its own then.
      response.writeHead(404, { "content-type": "text/plain" }).end("not found");
      return;
    }
    response
      .writeHead(200, {
        "content-type": TYPES[extname(file)] ?? "application/octet-stream",
        "cache-control": "no-store",
      })
      .end(body);
  });
  await new Promise((ok, fail) => server.once("error", fail).listen(0, "127.0.0.1", ok));
  const address = server.address();
  if (address === null || typeof address === "string") throw new Error("no port");
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: () => new Promise((ok) => server.close(() => ok(undefined))),
  };
}

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** Debian's Chromium with a fresh profile; `close` also removes the profile. */
export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), "velkaro-e2e-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1320, height: 900 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Retries `check` (which throws while its condition does not hold) until it
 * passes; rethrows its last error after `timeout` ms.
 */
export async function eventually(check, { timeout = 5000, interval = 20 } = {}) {
  const until = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > until) throw error;
      await new Promise((ok) => setTimeout(ok, interval));
    }
  }
}

/** Resolves after the page has rendered two more frames, so every pending render has run. */
export function frames(page) {
  return page.evaluate(
    () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(undefined)))),
  );
}

export async function screenshot(page, name) {
  await mkdir(SCREENSHOTS, { recursive: true });
  const path = join(SCREENSHOTS, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

/** The edit table as text, one line a row: "* 00:01:02.500 00:01:10.000 remove" ("*" when highlighted). */
export function tableRows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(".editlist tbody tr")].map((tr) => {
      if (tr.classList.contains("empty")) return "(empty)";
      const times = tr.querySelectorAll("td.c-time input");
      const kind = tr.querySelector("select.kind-select");
      const text = tr.querySelector("td.c-text textarea");
      const mark = tr.classList.contains("selected") ? "*" : " ";
      const parts = [mark, times[0]?.value ?? "?", times[1]?.value ?? "?", kind?.value ?? "?"];
      if (text) parts.push(JSON.stringify(text.value));
      return parts.join(" ");
    }),
  );
}

export const toastText = (page) => page.evaluate(() => document.querySelector(".toast")?.textContent ?? null);
export const screenTime = (page) => page.evaluate(() => document.querySelector(".screen-time")?.textContent ?? null);

/** The "Card shown for" cell of every row as text: "match 5.0s", "fixed 10", or the cell's text. */
export function cardCells(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(".editlist tbody tr:not(.empty) td.c-card")].map((td) => {
      const box = td.querySelector(".card-len");
      if (!box) return (td.textContent ?? "").trim();
      const select = box.querySelector("select");
      const number = box.querySelector("input[type=number]");
      const rest = [...box.childNodes]
        .filter((node) => !(select && node.contains(select)) && !(number && node.contains(number)))
        .map((node) => node.textContent ?? "")
        .join("")
        .trim();
      return [select?.value ?? "?", number ? number.value : rest].join(" ");
    }),
  );
}

/**
 * One server and one browser for a test file's cases, and a fresh page per case:
 * `newPage(path, viewport, initScript)` (the script runs before the page's own) collects the page's uncaught errors in `errors` and the
 * demo back end's yes/no questions (console lines "[ask] …") in `asked`.
 */
export function demoBrowser() {
  let server;
  let browser;
  before(async () => {
    server = await serve();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  async function newPage(path, viewport, initScript) {
    const page = await browser.context.newPage();
    if (viewport) await page.setViewportSize(viewport);
    if (initScript) await page.addInitScript(initScript);
    const errors = [];
    const asked = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    page.on("console", (message) => {
      if (message.text().startsWith("[ask] ")) asked.push(message.text());
    });
    await page.goto(server.url + path);
    return { page, errors, asked };
  }
  return { newPage };
}
