// Benchmark of the built page (not a test): the size of its script as the host
// compiles it in, and how quickly the editor answers with a long edit list.
// Run by `npm run bench:page`, which builds the page first.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { DIST, launch, serve } from "./harness.mjs";

const EDITS = 1000;
const SAMPLES = 30;

function scriptSizes() {
  const html = readFileSync(join(DIST, "index.html"), "utf8");
  const src = /<script[^>]*\bsrc="([^"]+)"/.exec(html)?.[1];
  if (!src) throw new Error("no script in dist/index.html");
  const bytes = readFileSync(join(DIST, src));
  // As the host's asset embedder does: quality 11, the default window, text mode.
  const brotli = brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_LGWIN]: constants.BROTLI_DEFAULT_WINDOW,
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
  return { src, raw: bytes.length, brotli: brotli.length };
}

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
  const f = (x) => x.toFixed(1).padStart(6);
  return `median ${f(at(0.5))} ms  p90 ${f(at(0.9))} ms  min ${f(sorted[0] ?? NaN)} ms  max ${f(sorted.at(-1) ?? NaN)} ms  (n=${sorted.length})`;
}

/**
 * Page-side probes. Each sample runs from the key's event time to the first
 * animation frame after the page changed, with layout forced in that frame
 * ("to next frame"), and to the moment the change was made ("to update": the
 * DOM mutation, or, for typing, when the page's handlers for the input and
 * the render they scheduled have run).
 */
function installProbes() {
  const probe = { watch: null, pending: null, toFrame: [], toUpdate: [] };
  window.__probe = probe;
  const settle = (what) => {
    if (probe.watch !== what || probe.pending === null) return;
    const t0 = probe.pending;
    const toFrame = probe.toFrame; // a late frame must not land in the next measurement
    probe.pending = null;
    probe.toUpdate.push(performance.now() - t0);
    requestAnimationFrame(() => {
      void document.body.getBoundingClientRect();
      toFrame.push(performance.now() - t0);
    });
  };
  document.addEventListener("keydown", (event) => (probe.pending = event.timeStamp), true);
  new MutationObserver((records) => {
    if (records.some((r) => r.addedNodes.length > 0)) settle("rows");
  }).observe(document.querySelector(".editlist tbody"), { childList: true });
  new MutationObserver(() => settle("time")).observe(document.querySelector(".screen-time"), {
    childList: true,
    characterData: true,
    subtree: true,
  });
  // Bubbling: this runs after the cell's own input handler, and its microtask
  // after the render that handler scheduled.
  document.addEventListener("input", () => queueMicrotask(() => settle("input")));
}

async function watch(page, what) {
  await page.evaluate((w) => {
    Object.assign(window.__probe, { watch: w, pending: null, toFrame: [], toUpdate: [] });
  }, what);
}

async function waitSamples(page, n) {
  await page.waitForFunction((count) => window.__probe.toFrame.length >= count, n, { timeout: 30_000 });
}

const rowCount = (page) => page.evaluate(() => document.querySelectorAll(".editlist tbody tr[data-id]").length);
const results = (page) => page.evaluate(() => ({ toFrame: window.__probe.toFrame, toUpdate: window.__probe.toUpdate }));

/** The still on screen has arrived and no other is awaited: the demo draws its stills
 * on the page's thread, which the host does not. */
const settled = (page) =>
  page.waitForFunction(() => document.querySelector(".screen img.frame") && !document.querySelector(".frame-spinner"));

async function measureAdd(page) {
  const samples = [];
  for (let i = 0; i < SAMPLES; i++) {
    await watch(page, null);
    await page.keyboard.press("ArrowRight");
    await settled(page);
    await watch(page, "rows");
    await page.keyboard.press("n");
    await waitSamples(page, 1);
    samples.push(await results(page));
  }
  return { toFrame: samples.flatMap((s) => s.toFrame), toUpdate: samples.flatMap((s) => s.toUpdate) };
}

async function measureStep(page) {
  await watch(page, "time");
  for (let i = 0; i < SAMPLES; i++) {
    await settled(page);
    await page.keyboard.press("ArrowRight");
    await waitSamples(page, i + 1);
  }
  return results(page);
}

async function measureTyping(page) {
  const text = page
    .locator(".editlist tbody tr")
    .filter({ has: page.locator("select.kind-select.replace") })
    .first()
    .locator("td.c-text textarea");
  await text.click();
  await page.keyboard.press("End");
  await watch(page, "input");
  const letters = "thecardsaysthisandthatwhilethesoundplays";
  for (let i = 0; i < SAMPLES; i++) {
    await page.keyboard.press(letters[i % letters.length] ?? "x");
    await waitSamples(page, i + 1);
  }
  const result = await results(page);
  // Click away, as a person would, so that the page's keys work again.
  await page.locator(".edits-head h2").click();
  return result;
}

async function measureAll(page) {
  await settled(page);
  const rows = await rowCount(page);
  const typing = await measureTyping(page);
  const step = await measureStep(page);
  await settled(page);
  const add = await measureAdd(page);
  return { rows, typing, step, add };
}

function report({ rows, typing, step, add }) {
  const line = (label, result) => {
    console.log(`  ${label}, key to next frame: ${stats(result.toFrame)}`);
    console.log(`  ${label}, key to update:     ${stats(result.toUpdate)}`);
  };
  console.log(`with ${rows} edits in the table (adding takes it to ${rows + SAMPLES}):`);
  line("typing into a replace card text", typing);
  line("stepping the playhead with →   ", step);
  line("adding an edit with N           ", add);
}

async function main() {
  const sizes = scriptSizes();
  console.log(
    `page script ${sizes.src}: ${sizes.raw} bytes, ${sizes.brotli} bytes Brotli (quality 11, window 22, text mode)`,
  );

  const server = await serve();
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    await page.goto(`${server.url}/index.html?demo`);
    await page.waitForFunction(() => document.querySelectorAll(".editlist tbody tr[data-id]").length === 3);
    await page.evaluate(installProbes);

    const small = await measureAll(page);
    const base = await rowCount(page);

    // Fill the list as a person would: step one frame, press N, again and again.
    const started = Date.now();
    for (let n = base; n < EDITS; n++) {
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("n");
    }
    await page.waitForFunction(
      (count) => document.querySelectorAll(".editlist tbody tr[data-id]").length >= count,
      EDITS,
      {
        timeout: 600_000,
        polling: 200,
      },
    );
    const fillSeconds = (Date.now() - started) / 1000;
    console.log(
      `filled the list from ${base} to ${await rowCount(page)} edits by pressing → then N, ${EDITS - base} times, in ${fillSeconds.toFixed(1)} s`,
    );

    const large = await measureAll(page);
    report(small);
    report(large);
    await page.close();
  } finally {
    await browser.close();
    await server.close();
  }
}

await main();
