// One run of bench/page/preview.sh in the editor page (velkaro-host-test
// --page editor): opens T.movie through the open dialog, drags the scrub bar
// at a steady speed, lets it go, and starts playback with a real Space.
// Answers one line of NAME=VALUE words.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (check, ms = 60000) => {
  const end = performance.now() + ms;
  for (;;) {
    const value = await check();
    if ((value !== null && value !== undefined && value !== false) || performance.now() > end) return value;
    await sleep(5);
  }
};
const bridge = window.__VELKARO__;
const $ = (selector) => document.querySelector(selector);
const describe = () => bridge.invoke("test_answer_dialog", {});
const still = () => $(".preview .screen img.frame");
const widthOf = async (src) => {
  const image = new Image();
  image.src = src;
  await image.decode();
  return image.naturalWidth;
};

await until(() => $(".welcome"));
document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "o", ctrlKey: true, bubbles: true, cancelable: true }));
await until(async () => (await describe())?.action);
await bridge.invoke("test_answer_dialog", { path: T.movie });
await until(() => still()?.complete && !$(".frame-spinner") && !$(".busy"));
const settings = await bridge.invoke("get_settings", {});

// Every change of the still on screen, with its moment.
const changes = [];
new MutationObserver(() => {
  const src = still()?.getAttribute("src");
  if (src && changes[changes.length - 1]?.src !== src) changes.push({ at: performance.now(), src });
}).observe($(".preview .screen"), { subtree: true, childList: true, attributes: true, attributeFilter: ["src"] });

const bar = $(".scrub");
const box = bar.getBoundingClientRect();
const y = box.top + box.height / 2;
const xAt = (fraction) => Math.round(box.left + box.width * fraction);
const pointer = (type, x) =>
  bar.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0,
    buttons: type === "pointerup" ? 0 : 1, pointerId: 1, pointerType: "mouse", isPrimary: true }));

// The drag: from T.from to T.to of the bar in T.dragMs, a move every 16 ms, as a mouse gives them.
pointer("pointerdown", xAt(T.from));
const dragStart = performance.now();
let moves = 0;
for (let now = 0; now < T.dragMs; now = performance.now() - dragStart) {
  pointer("pointermove", xAt(T.from + ((T.to - T.from) * now) / T.dragMs));
  moves++;
  await sleep(16);
}
pointer("pointermove", xAt(T.to));
const dragEnd = performance.now();
const during = changes.filter((c) => c.at > dragStart && c.at <= dragEnd).length;

const released = performance.now();
pointer("pointerup", xAt(T.to));
await until(async () => {
  const image = still();
  return image && !$(".frame-spinner") && (await widthOf(image.src)) === settings.previewWidth;
});
const exact = changes[changes.length - 1];
const exactMs = exact.at - released;

// A held → key, as a user steps to the place to play from: a key repeat every 33 ms for 2 s, each step one frame.
await sleep(300);
const stepsFrom = performance.now();
let steps = 0;
while (performance.now() - stepsFrom < 2000) {
  document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", code: "ArrowRight", bubbles: true,
                                                             cancelable: true }));
  steps++;
  await sleep(33);
}

// Playback: the real Space key, so the web view lets the clip play with its sound.
let keyAt = null;
window.addEventListener("keydown", (e) => { if (e.key === " " && e.isTrusted && keyAt === null) keyAt = performance.now(); },
                        true);
let frameAt = null;
let playingAt = null;
const refusals = [];
const play = HTMLMediaElement.prototype.play;
HTMLMediaElement.prototype.play = function () {
  const started = play.call(this);
  started.catch((error) => refusals.push(error.name));
  if (!this.dataset.watched) {
    this.dataset.watched = "1";
    this.addEventListener("playing", () => { playingAt ??= performance.now(); });
    this.addEventListener("timeupdate", () => { if (this.currentTime > 0) frameAt ??= performance.now(); });
  }
  return started;
};
// The clip's answer, decoded and wrapped for the video element.
let clipAt = null;
const makeUrl = URL.createObjectURL;
URL.createObjectURL = (object) => {
  if (object instanceof Blob && object.type === "video/mp4") clipAt ??= performance.now();
  return makeUrl(object);
};
// "Loading preview…" shows from the clip's request until its answer is in the page.
let askedAt = null;
new MutationObserver(() => {
  if ($(".screen .buffering")) askedAt ??= performance.now();
}).observe($(".preview .screen"), { subtree: true, childList: true });
await bridge.invoke("test_pointer", { x: xAt(0.5), y: box.bottom + 40 });
await bridge.invoke("test_key", { key: "space" });
for (let i = 0; keyAt === null && i < 100; i++) {
  await sleep(20);
  await bridge.invoke("test_pointer", { x: xAt(0.5) + (i % 2), y: box.bottom + 40 });
}
await until(() => frameAt !== null || refusals.length > 0, 60000);
const line = [
  `moves=${moves}`,
  `arrow_steps=${steps}`,
  `drag_ms=${Math.round(dragEnd - dragStart)}`,
  `stills_during_drag=${during}`,
  `stills_per_second=${((during * 1000) / (dragEnd - dragStart)).toFixed(2)}`,
  `release_to_exact_ms=${Math.round(exactMs)}`,
  `space_to_asked_ms=${askedAt === null || keyAt === null ? "none" : Math.round(askedAt - keyAt)}`,
  `space_to_clip_ms=${clipAt === null || keyAt === null ? "none" : Math.round(clipAt - keyAt)}`,
  `space_to_playing_ms=${playingAt === null || keyAt === null ? "none" : Math.round(playingAt - keyAt)}`,
  `space_to_first_frame_ms=${frameAt === null || keyAt === null ? "none" : Math.round(frameAt - keyAt)}`,
  `refusals=${refusals.length ? refusals.join(",") : "none"}`,
];
return line.join(" ");
